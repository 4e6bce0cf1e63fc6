#!/usr/bin/env bats
# Each stage of make check fails on the fault it guards, in a copy of the
# tree with that fault: a failing row fails its stage, and a finding fails
# the lint; and the verdict counts what ran and was skipped.

bats_require_minimum_version 1.8.0

# shellcheck source=tests/harness.bash
. "$BATS_TEST_DIRNAME/harness.bash"

# fails STAGE [VARIABLE=VALUE...]: make STAGE, in the faulty copy, fails.
# One case of the suite is enough to show it.  With SAYS set, extended
# regular expressions a line each, each must match a line of its output:
# the stage failed for each fault, not for another reason.
fails() {
	local out status=0 says
	out=$(CASES=^prints make "$@" STRICT= 2>&1) || status=$?
	if ((status == 0)); then
		fail "make $* passed on a faulty tree:" "$out"
		return
	fi
	while IFS= read -r says; do
		if [[ -n $says ]] && ! grep -qE -- "$says" <<<"$out"; then
			fail "make $* failed, but not saying /$says/:" "$out"
			return
		fi
	done <<<"${SAYS:-}"
	echo "make $*: failed, as it must"
}

# A program that prints 46's double in place of 45's is wrong in every
# build, so every stage that runs one must fail on it; one row of each
# stage is enough: clang++ is hidden, so that g++'s row alone runs.
@test "a stage whose row fails, fails" {
	need_case valgrind=valgrind qemu-user=qemu-aarch64 \
		g++-aarch64-linux-gnu=aarch64-linux-gnu-g++
	sed -i 's/std::int32_t const i = 45;/std::int32_t const i = 46;/' temp
	path_without "$BATS_TEST_TMPDIR/path" clang++
	# Not by row, which the stages share, and which a broken row would
	# blind: each is judged here, and every one runs.
	local failed=0
	fails test >&3 || failed=1
	fails valgrind >&3 || failed=1
	PATH=$BATS_TEST_TMPDIR/path fails sanitize >&3 || failed=1
	PATH=$BATS_TEST_TMPDIR/path fails matrix MATRIX_STANDARDS=c++11 >&3 ||
		failed=1
	fails ports PORTS=arm64 >&3 || failed=1
	((failed == 0))
}

# Each stage finds what it exists for, in a program that still prints the
# line: valgrind a read past a heap block and a leak; each compiler's
# sanitizer row the same read, and a signed overflow; the matrix a row
# whose hardening did not take.
# Each fails its stage saying what it found, not for another reason.
@test "a stage finds what it exists for: a memory error, a leak, an undefined operation, lost hardening" {
	local fault stage hide says copy edit
	need_case valgrind=valgrind clang=clang++
	while IFS='|' read -r fault stage hide says; do
		case $fault in
		read) edit='int *volatile p = new int[1]; int volatile x = p[1]; static_cast<void>(x); delete[] p;' ;;
		leak) edit='int *volatile leaked = new int(1); static_cast<void>(leaked);' ;;
		reachable) edit='static int *volatile kept = new int(1); static_cast<void>(kept);' ;;
		overflow) edit='int volatile big = std::numeric_limits<int>::max(); int volatile sum = big + 1; static_cast<void>(sum);' ;;
		esac
		copy=$BATS_TEST_TMPDIR/$fault-$stage-$hide
		cp -R "$tree" "$copy"
		sed -i "s/^    std::int32_t const i = 45;$/    $edit\n&/" "$copy/temp"
		! cmp -s temp "$copy/temp" || fail "no place for the fault in temp"
		path_without "$copy.path" "$hide"
		(cd "$copy" && PATH=$copy.path SAYS=$says fails "$stage") ||
			fail "make $stage did not find the fault $fault, without $hide"
	done <<-EOF
		read|valgrind|-|Invalid read of size 4
		leak|valgrind|-|definitely lost
		reachable|valgrind|-|still reachable
		read|sanitize|clang++|heap-buffer-overflow
		overflow|sanitize|clang++|signed integer overflow
		read|sanitize|g++|heap-buffer-overflow
		overflow|sanitize|g++|signed integer overflow
	EOF
	sed -i 's/ -fstack-protector-strong"$/"/' tests/matrix
	! cmp -s tests/matrix "$top/tests/matrix" ||
		fail "no hardening found in tests/matrix"
	path_without "$BATS_TEST_TMPDIR/path" clang++
	PATH=$BATS_TEST_TMPDIR/path SAYS='has no stack protector' \
		fails matrix MATRIX_STANDARDS=c++11
}

# The Windows programs the stage tests are those make builds, which the zip
# takes: a faulty source makes a faulty program there too.
@test "check-windows fails on a faulty Windows program" {
	need_case "${windows_needs[@]}" "${wine_needs[@]}"
	sed -i 's/std::int32_t const i = 45;/std::int32_t const i = 46;/' temp
	fails check-windows WINDOWS_CXXFLAGS=-O0
}

# A guard that no longer stops a big-endian build must fail the ports'
# guard row, and one that lets a little-endian target that names no word
# order build must fail that port's row.  One that stops clang, which names
# no word order, where the target lays a double out as temp needs, must
# fail the guard's clang proof, which is no port's row of its own.
@test "the guard's row fails where the guard lets a wrong layout build, or stops clang on a right one" {
	local port package edit copy
	while IFS='|' read -r port package edit; do
		need_case "$package=${package#g++-}-g++"
		copy=$BATS_TEST_TMPDIR/$port
		cp -R "$tree" "$copy"
		sed -i "$edit" "$copy/temp"
		! cmp -s temp "$copy/temp" || fail "no guard found in temp"
		(cd "$copy" && fails ports PORTS="$port") ||
			fail "the $port row passed with a guard that lets it build"
	done <<-'EOF'
		s390x|g++-s390x-linux-gnu|/^#if !defined(_WIN64)/,/^#endif$/d; /^#ifdef __BYTE_ORDER__/,/^#endif$/d
		sh4|g++-sh4-linux-gnu|/^#if !defined(__FLOAT_WORD_ORDER__) \&\& !defined(__clang__)$/,/^#endif$/d
	EOF
	copy=$BATS_TEST_TMPDIR/clang
	need_case g++-aarch64-linux-gnu=aarch64-linux-gnu-g++ clang=clang++
	cp -R "$tree" "$copy"
	sed -i 's/^\(#if !defined(__FLOAT_WORD_ORDER__)\) && !defined(__clang__)$/\1/' \
		"$copy/temp"
	! cmp -s temp "$copy/temp" || fail "no guard for clang found in temp"
	run ! "$copy/tests/guard" --little aarch64-linux-gnu-g++ aarch64-linux-gnu
	[[ $output == *"clang++ --target=aarch64-linux-gnu, which names no word order: temp did not build; it must"* ]] ||
		fail "the guard's clang proof passed a guard that stops clang:" "$output"
}

# A port's program must be of the architecture it is named for, and one
# that never starts fails its row at once, before its suite runs.
@test "a port's row fails on another architecture's program, or one that never starts" {
	local path=$BATS_TEST_TMPDIR/path
	need_case g++-arm-linux-gnueabi=arm-linux-gnueabi-g++ \
		g++-arm-linux-gnueabihf=arm-linux-gnueabihf-g++ \
		g++-aarch64-linux-gnu=aarch64-linux-gnu-g++ qemu-user=qemu-aarch64
	run ! make ports PORTS=armhf ARMHF_CXX=arm-linux-gnueabi-g++ STRICT=
	[[ $output == *"soft-float ABI, not armhf: "*"hard-float ABI, as "* ]] ||
		fail "armhf built by armel's compiler did not fail its row:" "$output"
	# An emulator in which the program never starts.
	mkdir "$path"
	printf '#!/bin/sh\nexec sleep 600\n' >"$path/qemu-aarch64"
	chmod +x "$path/qemu-aarch64"
	PATH=$path:$PATH run ! make ports PORTS=arm64 STRICT=
	[[ $output == *"build/ports/arm64/temp, run once, printed '' and exited 124"* &&
		$output != *"1.."* ]] ||
		fail "a program that never starts did not fail its row at once:" "$output"
}

# Each lint tool, given a finding in each kind of file it reads, fails the
# lint, run as make lint runs it, naming each file: the other tools are
# hidden, so that a tool left out of LINTS, or a file left out of its
# reading, passes.  Each finding is a line added at the end of the file;
# a tool's findings are all in one copy of the tree, as one run of a tool
# names every file it finds in.
@test "a finding of any lint tool fails the lint" {
	local tool file line copy word tools=() order=()
	local -A says=() package=()
	# LINTS's words are TOOL, or PACKAGE=TOOL.
	for word in $(makevar LINTS); do
		tools+=("${word#*=}") package[${word#*=}]=${word%%=*}
	done
	while IFS='|' read -r tool file line; do
		need_case "${package[$tool]:?$tool is not in LINTS}=$tool"
		copy=$BATS_TEST_TMPDIR/$tool
		if [[ -z ${says[$tool]:-} ]]; then
			order+=("$tool")
			mkdir "$copy"
			cp -R "$tree" "$copy/tree"
		fi
		# CI's scripts are the repository's, not the release's.
		if [[ $file == .ci/* && ! -d $copy/tree/.ci ]]; then
			if [[ ! -d $top/.ci ]]; then continue; fi
			cp -R "$top/.ci" "$copy/tree"
		fi
		printf '%s\n' "$line" >>"$copy/tree/$file"
		says[$tool]+="(^|[ /])$file:[0-9]+|^In $file line [0-9]+"$'\n'
	done <<-'EOF'
		clang-tidy|temp|int unused_global = 0;
		cppcheck|temp|static void unused() {}
		clang-format|temp|static int const  spaced = 0;
		mandoc|temp.1|.Pp
		shellcheck|build-aux/distfiles|echo $1
		shellcheck|tests/build.bats|echo $1
		shellcheck|tests/need.bash|echo $1
		shellcheck|.ci/check|echo $1
		pyflakes3|tests/fixture.py|import glob
		pyflakes3|build-aux/tarball|print(undefined)
	EOF
	for tool in "${order[@]}"; do
		copy=$BATS_TEST_TMPDIR/$tool
		path_without "$copy/path" "${tools[@]/#$tool}"
		(cd "$copy/tree" && PATH=$copy/path SAYS=${says[$tool]} fails lint) ||
			fail "a finding of $tool did not fail make lint, naming each file"
	done
}

# The verdict holds each stage to what it was asked to run: a part that a
# slip drops from a loop, or notes that overwrite each other, fail it.
@test "make check fails where a stage drops a part it was asked for, or loses its notes" {
	local copy edit what
	while IFS='|' read -r edit what; do
		copy=$(mktemp -d -p "$BATS_TEST_TMPDIR")
		cp -R "$tree" "$copy/tree"
		(cd "$copy/tree" && sed -i "$edit" tests/lint tests/need.bash &&
			! cmp -s tests/lint "$tree/tests/lint" ||
			! cmp -s tests/need.bash "$tree/tests/need.bash") ||
			fail "the edit $edit changed nothing"
		cd "$copy/tree"
		CASES=^prints run ! make check check_stages='test lint' \
			LINTS='mandoc pyflakes3' STRICT=
		[[ $output == *"$what"* ]] ||
			fail "make check passed with $edit, or failed otherwise:" "$output"
	done <<-'EOF'
		s/^for word in "\$@"; do$/for word in "${@:2}"; do/|lint was asked to run the mandoc lint, which neither ran nor was skipped
		s/"\$what" "\$\*" >>"\$CHECK_PARTS"/"$what" "$*" >"$CHECK_PARTS"/|noted no part it was asked to run
	EOF
	# Each port notes its parts in a file of its goal's own, which the
	# verdict reads too: a big-endian port that notes nothing fails it.
	need_case g++-s390x-linux-gnu=s390x-linux-gnu-g++
	copy=$(mktemp -d -p "$BATS_TEST_TMPDIR")
	cp -R "$tree" "$copy/tree"
	cd "$copy/tree"
	# shellcheck disable=SC2016 # the script's own expansions
	sed -i '0,/need "the $arch port" "$package=$cxx" || continue$/s//true/' \
		tests/ports
	! cmp -s tests/ports "$tree/tests/ports" || fail "no port's need in tests/ports"
	CASES=^prints run ! make check check_stages='test ports' PORTS=s390x STRICT=
	[[ $output == *"port-s390x was asked to run the s390x port, which neither ran nor was skipped"* ]] ||
		fail "make check passed with a port that noted nothing:" "$output"
	# So does each sanitizer build, in its goal's own file: with bats
	# hidden, both are skipped at once, but for one that notes nothing.
	copy=$(mktemp -d -p "$BATS_TEST_TMPDIR")
	cp -R "$tree" "$copy/tree"
	cd "$copy/tree"
	# shellcheck disable=SC2016 # the script's own expansions
	sed -i 's/^\tneed "the \$cxx sanitizer build" .*|| continue$/\t[[ $cxx == g++ ]] || continue\n&/' \
		tests/sanitize
	! cmp -s tests/sanitize "$tree/tests/sanitize" ||
		fail "no sanitizer build's need in tests/sanitize"
	path_without "$BATS_TEST_TMPDIR/nobats" bats
	PATH=$BATS_TEST_TMPDIR/nobats run ! make check check_stages=sanitize STRICT=
	[[ $output == *"sanitize-clang++ was asked to run the clang++ sanitizer build, which neither ran nor was skipped"* ]] ||
		fail "make check passed with a sanitizer build that noted nothing," \
			"or failed otherwise:" "$output"
	# Notes that an earlier run left in the tree do not stand for a stage
	# that noted nothing this time.
	copy=$(mktemp -d -p "$BATS_TEST_TMPDIR")
	cp -R "$tree" "$copy/tree"
	cd "$copy/tree"
	CASES=^prints run -0 make check check_stages='test lint' LINTS=mandoc STRICT=
	sed -i 's/^for word; do asked /exit 0\n&/' tests/lint
	! cmp -s tests/lint "$tree/tests/lint" || fail "no asked in tests/lint"
	CASES=^prints run ! make check check_stages='test lint' LINTS=mandoc STRICT=
	[[ $output == *"lint noted no part in "* ]] ||
		fail "an earlier run's notes stood for a lint that noted nothing:" \
			"$output"
}

@test "the verdict counts what ran, was skipped or is absent, and fails when a stage noted nothing or nothing was tested" {
	local parts=$BATS_TEST_TMPDIR/parts
	mkdir "$parts"
	printf 'asked\tthe behaviour suite\t\nran\tthe behaviour suite\t\n' >"$parts/one"
	printf 'asked\tthe b part\t\nskipped\tthe b part\tpkg-b\n' >>"$parts/one"
	printf 'asked\tthe c part\t\nran\tthe c part\t\nran\tthe d part\t\n' >"$parts/two"
	printf 'case\t"a case"\tpkg-a pkg-b\nabsent\tthe e port\tpkg-e\n' >>"$parts/two"
	run -0 tests/verdict check "$parts/one" "$parts/two"
	[[ $output == "check: 3 parts ran and passed, 1 skipped, 1 case skipped, 1 absent from this release; install the Debian packages pkg-a pkg-b to run them" ]] ||
		fail "the verdict miscounted:" "$output"
	printf 'asked\tthe behaviour suite\t\nskipped\tthe behaviour suite\tbats\n' \
		>"$parts/suite"
	run ! tests/verdict check "$parts/suite" "$parts/two"
	[[ $output == "check: the behaviour suite did not run: nothing was tested" ]] ||
		fail "the verdict did not fail a check that tested nothing:" "$output"
	run ! tests/verdict check "$parts/one" "$parts/none"
	[[ $output == *"none noted no part"* ]] ||
		fail "a stage that noted nothing did not fail the verdict:" "$output"
	# As the skip rule notes them, a part that ran, one skipped, and one
	# that ran and then was said skipped too.  The package is one every
	# Debian release has, so that the rule cannot call it absent.
	CHECK_PARTS=$parts/rule tests/need 'the behaviour suite' sh=sh
	STRICT='' CHECK_PARTS=$parts/rule tests/need 'the b part' hello=no-such-b-tool
	run -0 tests/verdict check "$parts/rule"
	[[ $output == "check: 1 part ran and passed, 1 skipped; install the Debian package hello to run them" ]] ||
		fail "the verdict miscounted the skip rule's notes:" "$output"
	STRICT='' CHECK_PARTS=$parts/rule tests/need 'the behaviour suite' hello=no-such-b-tool ||
		true
	run ! tests/verdict check "$parts/rule"
	[[ $output == "check: rule noted the behaviour suite as both ran and skipped" ]] ||
		fail "a part noted as both ran and skipped passed the verdict:" "$output"
}
