#!/usr/bin/env bats
# Each stage of make check fails on the fault it guards, in a copy of the
# tree with that fault: a failing row fails its stage; and the verdict
# counts what ran and was skipped, and holds each stage to its notes.

bats_require_minimum_version 1.8.0

# shellcheck source=tests/harness.bash
. "$BATS_TEST_DIRNAME/harness.bash"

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

# The verdict holds each stage to what it was asked to run: a part that a
# slip drops from a loop, or notes that overwrite each other, fail it.
# Each faulty stage is checked alone, with no behaviour suite: the verdict
# stops at the first stage whose notes fail it, before it asks whether the
# suite ran, so one that only warned would go on to say that nothing was
# tested.
# Every part of make check runs to its end, whatever another's fate, with
# make -j and without: each says one line as it ends, its detail is in its
# log, and the verdict, last, names each part that failed, its log and its
# first failing line.  Here a wrong program fails the suite and a space at
# a line's end fails mandoc's lint; the ports' word order guard, which
# runs after them serially, still runs and passes.
@test "a failing make check runs every part, and its verdict, last, names each that failed" {
	local jobs verbose=''
	need_case mandoc=mandoc
	sed -i 's/std::int32_t const i = 45;/std::int32_t const i = 46;/' temp
	sed -i '1s/$/ /' temp.1
	# The second run is given VERBOSE=yes, which shows the failed logs.
	for jobs in -j1 -j3; do
		CASES=^prints VERBOSE=$verbose run ! make "$jobs" check STRICT= \
			LINTS=mandoc PORTS= check_stages='test lint ports'
		[[ -z $verbose || $output == *"==> build/logs/test.log <=="*"not ok 1 prints the line"* ]] ||
			fail "make check VERBOSE=yes did not show the failed part's log:" \
				"$output"
		[[ ${lines[-2]} == "check: 2 FAILED: test (build/logs/test.log: not ok 1 prints the line"*"); lint (build/logs/lint.log: "*"temp.1:1:"*")" &&
			${lines[-1]} == "make: *** "*"check] Error 1" &&
			$output == *$'\nword-order: passed\n'* ]] ||
			fail "make $jobs check, with two parts failing:" "$output"
		grep -q "^not ok 1 prints the line" build/logs/test.log ||
			fail "build/logs/test.log lacks the failing case:" \
				"$(cat build/logs/test.log)"
		verbose=yes
	done
}

@test "make check fails where a stage drops a part it was asked for, or loses its notes" {
	local copy edit what
	# refused SAYS VARIABLE=VALUE...: make check, given the VARIABLEs, fails
	# on a stage's notes, saying SAYS.
	refused() {
		local says=$1
		shift
		run ! make check STRICT= "$@"
		[[ $output == *"$says"* && $output != *"nothing was tested"* ]] ||
			fail "make check $*, on a faulty stage, passed, or failed" \
				"otherwise than saying \"$says\":" "$output"
	}
	while IFS='|' read -r edit what; do
		copy=$(mktemp -d -p "$BATS_TEST_TMPDIR")
		cp -R "$tree" "$copy/tree"
		(cd "$copy/tree" && sed -i "$edit" tests/lint tests/need.bash &&
			! cmp -s tests/lint "$tree/tests/lint" ||
			! cmp -s tests/need.bash "$tree/tests/need.bash") ||
			fail "the edit $edit changed nothing"
		cd "$copy/tree"
		refused "$what" check_stages=lint LINTS='mandoc pyflakes3'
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
	refused "port-s390x was asked to run the s390x port, which neither ran nor was skipped" \
		check_stages=ports PORTS=s390x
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
	PATH=$BATS_TEST_TMPDIR/nobats refused \
		"sanitize-clang++ was asked to run the clang++ sanitizer build, which neither ran nor was skipped" \
		check_stages=sanitize
	# Notes that an earlier run left in the tree do not stand for a stage
	# that noted nothing this time.
	copy=$(mktemp -d -p "$BATS_TEST_TMPDIR")
	cp -R "$tree" "$copy/tree"
	cd "$copy/tree"
	run -0 make lint LINTS=mandoc STRICT=
	sed -i 's/^for word; do asked /exit 0\n&/' tests/lint
	! cmp -s tests/lint "$tree/tests/lint" || fail "no asked in tests/lint"
	refused "lint noted no part in " check_stages=lint LINTS=mandoc
}

@test "the verdict counts what ran, was skipped or is absent, and fails when a stage noted nothing or nothing was tested" {
	local parts=$BATS_TEST_TMPDIR/parts
	mkdir "$parts"
	printf 'asked\tthe behaviour suite\t\nran\tthe behaviour suite\t\n' >"$parts/one"
	printf 'asked\tthe b part\t\nskipped\tthe b part\tpkg-b\n' >>"$parts/one"
	printf 'asked\tthe c part\t\nran\tthe c part\t\nran\tthe d part\t\n' >"$parts/two"
	printf 'case\t"a case"\tpkg-a pkg-b\nabsent\tthe e port\tpkg-e\n' >>"$parts/two"
	# Each part's line names what it skipped and what was absent, a row's
	# too, which the verdict then counts.
	run -0 tests/part port-e bash -c 'echo "e: absent: the e port: no e here"
		echo "skipped: the b part needs b"
		echo "ok 2 a case # skip absent: this Debian release has no pkg-e"
		echo "e: ok 3 its case # skip this case needs a, from the Debian package pkg-a"'
	[[ $output == "port-e: e: absent: the e port: no e here"$'\n'"port-e: skipped: the b part needs b"$'\n'"port-e: absent: \"a case\": this Debian release has no pkg-e"$'\n'"port-e: e: skipped: \"its case\" needs a, from the Debian package pkg-a" ]] ||
		fail "the part's lines do not name its absent row and its skip:" "$output"
	run -0 tests/verdict check "$parts/one" "$parts/two"
	[[ $output == "check: 2 parts passed: 3 runs ran, 1 skipped, 1 case skipped, 1 absent; install the Debian packages pkg-a pkg-b to run them" ]] ||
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
	# that ran and then was said skipped too.  apt has no lists, so that
	# the rule cannot call the package absent.
	apt_lists "$BATS_TEST_TMPDIR/apt"
	CHECK_PARTS=$parts/rule tests/need 'the behaviour suite' sh=sh
	STRICT='' CHECK_PARTS=$parts/rule tests/need 'the b part' pkg-b=no-such-b-tool
	run -0 tests/verdict check "$parts/rule"
	[[ $output == "check: 1 part passed: 1 run ran, 1 skipped; install the Debian package pkg-b to run them" ]] ||
		fail "the verdict miscounted the skip rule's notes:" "$output"
	STRICT='' CHECK_PARTS=$parts/rule tests/need 'the behaviour suite' pkg-b=no-such-b-tool ||
		true
	run ! tests/verdict check "$parts/rule"
	[[ $output == "check: rule noted the behaviour suite as both ran and skipped" ]] ||
		fail "a part noted as both ran and skipped passed the verdict:" "$output"
}
