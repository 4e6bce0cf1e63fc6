#!/usr/bin/env bats
# Each stage of make check finds what it exists for, in a copy of the tree
# whose program still prints the line, failing and saying what it found:
# valgrind, the sanitizers and the matrix their faults, each lint tool a
# finding in each kind of file it reads.

bats_require_minimum_version 1.8.0

# shellcheck source=tests/harness.bash
. "$BATS_TEST_DIRNAME/harness.bash"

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
