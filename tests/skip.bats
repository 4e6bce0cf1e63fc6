#!/usr/bin/env bats
# The skip rule and the verdict: a part or a case whose tools are missing
# is skipped, naming their packages, and fails under STRICT=1; make check
# ends with its verdict.

bats_require_minimum_version 1.8.0

# shellcheck source=tests/harness.bash
. "$BATS_TEST_DIRNAME/harness.bash"

# hidden TOOL PACKAGE STAGES WHAT [FIRST...]: with TOOL hidden, make STAGES
# says that WHAT is skipped for want of PACKAGE, and passes, but for
# STRICT=1.  FIRST, PACKAGE=PROGRAM words, are what the part needs before
# it looks for TOOL: where one, or TOOL itself, is missing, the row is
# skipped by the rule, or absent where this release lacks it.
hidden() {
	local tool=$1 package=$2 stages=$3 what=$4 row path out status=0
	shift 4
	if ! need "the row that hides $tool from $what" "$package=$tool" "$@"; then
		return "$skipped"
	fi
	# Each row builds in a copy of the tree of its own.
	row=$(mktemp -d -p "$BATS_TEST_TMPDIR")
	cp -R "$tree" "$row/tree"
	cd "$row/tree" || return
	path=$row/bin
	path_without "$path" "$tool"
	# One case of the suite, one standard of the matrix and the lint tool
	# that is hidden are enough wherever they run.
	# shellcheck disable=SC2086 # the stages are words
	out=$(PATH=$path CASES=^prints make $stages STRICT= 2>&1) || status=$?
	# Where other tools are missing too, the line names their packages.
	if ((status != 0)) || ! grep -F "skipped: $what needs " <<<"$out" |
		grep -F -- "$tool" | grep -qw -- "$package"; then
		fail "without $tool, make $stages did not pass, skipping $what:" \
			"status $status" "$out"
		return
	fi
	# shellcheck disable=SC2086
	if PATH=$path CASES=^prints make $stages STRICT=1 >/dev/null 2>&1; then
		fail "without $tool, make $stages STRICT=1 passed"
		return
	fi
	echo "without $tool: $what skipped, and failed under STRICT=1"
}

@test "a part whose tool is missing is skipped, naming its package; STRICT=1 fails" {
	local tool package stages what first
	while IFS='|' read -r tool package stages what first; do
		# shellcheck disable=SC2086 # one package=program a word
		row "# " hidden "$tool" "$package" "$stages" "$what" $first >&3
	done <<-EOF
		clang++|clang|sanitize-clang++|the clang++ sanitizer build
		clang++|clang|matrix MATRIX_STANDARDS=c++11|the clang++ half of the matrix
		valgrind|valgrind|valgrind|the valgrind stage
		clang-tidy|clang-tidy|lint LINTS=clang-tidy|the clang-tidy lint
		cppcheck|cppcheck|lint LINTS=cppcheck|the cppcheck lint
		clang-format|clang-format|lint LINTS=clang-format|the clang-format lint
		mandoc|mandoc|lint LINTS=mandoc|the mandoc lint
		shellcheck|shellcheck|lint LINTS=shellcheck|the shellcheck lint
		$windows_cxx|${windows_needs[0]%%=*}|check-windows|the Windows programs
		x86_64-w64-mingw32-windres|binutils-mingw-w64-x86-64|check-windows|the suite on build/temp.exe
		wine|wine|check-windows|the suite on build/win64/temp.exe
		pyflakes3|pyflakes3|lint LINTS=pyflakes3|the pyflakes3 lint
		qemu-aarch64|qemu-user|port-arm64|the arm64 port
		aarch64-linux-gnu-g++|g++-aarch64-linux-gnu|port-arm64|the arm64 port
		s390x-linux-gnu-g++|g++-s390x-linux-gnu|port-s390x|the s390x port
		clang++|clang|port-x32|the guard by clang++ for x86_64-linux-gnux32|g++-x86-64-linux-gnux32=x86_64-linux-gnux32-g++
	EOF
	rows_passed
}

@test "a case whose tool is missing is skipped, and fails only under STRICT=1" {
	local path=$BATS_TEST_TMPDIR/path strict
	path_without "$path" python3
	run -0 make build/temp CXXFLAGS=-O0
	for strict in "" 0; do
		PATH=$path STRICT=$strict CASES="the %g text" run -0 tests/runner
		[[ $output == *"# skip this case needs python3, from the Debian package python3"* ]] ||
			fail "STRICT=$strict:" "$output"
	done
	PATH=$path STRICT=1 CASES="the %g text" run ! tests/runner
}

# A skip not made by the rule, as a bare skip "flaky" would be, passes for
# a case that ran; under STRICT=1 it fails, naming the case, in the
# behaviour suite and in a suite of the harness's.
@test "a case skipped other than by the rule fails STRICT=1, naming it" {
	local case="reports a failed write on standard error and exits 1"
	run -0 make build/temp CXXFLAGS=-O0
	sed -i "/^@test \"$case\" {\$/a\\	skip \"flaky on a busy machine\"" tests/temp.bats
	# shellcheck disable=SC2016 # for the suite's shell to expand
	printf '%s\n' '. "$BATS_TEST_DIRNAME/harness.bash"' \
		'@test "a case of its own" { skip "flaky on a busy machine"; }' \
		>tests/bare.bats
	STRICT='' CASES="^$case" run -0 tests/runner
	STRICT='' run -0 make harness-bare
	STRICT=1 CASES="^$case" run ! tests/runner
	[[ $output == *"not ok 1 $case # skip flaky"*"outside the skip rule"* ]] ||
		fail "the behaviour suite's bare skip under STRICT=1:" "$output"
	STRICT=1 run ! make harness-bare
	[[ $output == *"not ok 1 a case of its own # skip flaky"*"outside the skip rule"* ]] ||
		fail "the harness's bare skip under STRICT=1:" "$output"
}

@test "a Windows BIN where wine cannot run has each case skipped; STRICT=1 fails" {
	local path=$BATS_TEST_TMPDIR/path strict
	# Where the release has no wine, its cases are absent, not skipped.
	need_case "${windows_needs[@]}" "${wine_needs[@]}"
	run -0 make build/temp.exe WINDOWS_CXXFLAGS=-O0
	path_without "$path" wine
	for strict in "" 0; do
		PATH=$path STRICT=$strict BIN=build/temp.exe CASES=^prints run -0 \
			tests/runner
		[[ $output =~ "# skip this case needs "(.* )?wine(,| ).*" from the Debian package"s?" "(.* )?wine($|[[:space:]]) ]] ||
			fail "STRICT=$strict:" "$output"
	done
	PATH=$path STRICT=1 BIN=build/temp.exe CASES=^prints run ! tests/runner
}

@test "make check and make harness end with their verdicts, after every part, even under make -j" {
	local path=$BATS_TEST_TMPDIR/path tools
	# All but make, g++, bats and what every Debian has.
	tools=(clang++ valgrind clang-tidy cppcheck clang-format mandoc
		shellcheck pyflakes3 "$windows_cxx" wine qemu-aarch64)
	path_without "$path" "${tools[@]}"
	# One standard of the matrix, one case of the suite and one port are
	# enough to show that they ran.
	PATH=$path CASES=^prints run make -j2 check STRICT= \
		MATRIX_STANDARDS=c++11 PORTS=arm64
	[[ $status == 0 && ${lines[-1]} == "check: "*" passed: "*" ran, "*" skipped; install the Debian packages "*clang*" to run them" ]] ||
		fail "make check, with make, g++ and bats alone: status $status," \
			"and its last line is not the verdict:" "$output"
	# In a tree with no build yet, as a fresh clone is; one case of one
	# suite is enough.
	rm -rf build
	run make -j2 harness harness_suites=harness-docs BATS='bats -f ^NEWS' \
		STRICT=
	[[ $status == 0 && ${lines[-1]} == "harness: 1 part passed: 1 run ran"* ]] ||
		fail "make harness, in a fresh tree: status $status, and its last" \
			"line is not the verdict:" "$output"
}

# Without git, a copy of the tree is every file but the build's, and what
# needs git is skipped by the rule.
@test "without git, the harness's suites set up and run" {
	path_without "$BATS_TEST_TMPDIR/path" git
	# A work tree, as a clone is, that no git reads.
	mkdir .git
	PATH=$BATS_TEST_TMPDIR/path run make harness harness_suites=harness-docs \
		BATS='bats -f ^NEWS' STRICT=
	[[ $status == 0 && ${lines[-1]} == "harness: 1 part passed: 1 run ran"* ]] ||
		fail "make harness without git: status $status:" "$output"
}

# A run that tested nothing is no pass, however a packager's script calls
# it: without bats, each goal that runs a suite stops, naming it, in a tree
# with no build yet, as a fresh clone is.  Of check's stages, two that run
# the suite show it: every part runs to its end, and the rest cost minutes.
@test "without bats, make test, installcheck, check and harness fail, naming it" {
	local path=$BATS_TEST_TMPDIR/path goal
	path_without "$path" bats
	for goal in test installcheck check harness; do
		rm -rf build
		PATH=$path run make "$goal" STRICT= check_stages='test matrix' \
			MATRIX_STANDARDS=c++11 DESTDIR="$BATS_TEST_TMPDIR/stage"
		[[ $status != 0 && $output == *"stopped: "*" needs bats, from the Debian package bats"* ]] ||
			fail "make $goal without bats: status $status:" "$output"
	done
}

# A port is absent only where apt's package lists know the release's g++
# and no package of the port's compiler: an apt with no lists, as in a
# container after rm -rf /var/lib/apt/lists/*, knows nothing, and the port
# is skipped, and fails under STRICT=1.  apt is given lists of the case's
# own: of a repository that has g++ alone, first none, as before apt-get
# update, and then its own.  A system with no apt at all (Fedora, Arch)
# knows nothing either, whatever lists lie about.
@test "a port is absent only where apt's lists say the release lacks its compiler, and skipped without apt" {
	local apt=$BATS_TEST_TMPDIR/apt
	need_case apt=apt-get
	apt_lists "$apt"
	mkdir "$apt/repo"
	chmod 755 "$apt" "$apt/repo"
	echo "deb [trusted=yes] file:$apt/repo ./" >"$apt/sources.list"
	# A compiler no Debian release has a package for.
	export ARM64_CXX=aarch64-linux-gnu-g++-0
	run ! make port-arm64 STRICT=1
	[[ $output == *"skipped: the arm64 port needs aarch64-linux-gnu-g++-0"* &&
		$output != *absent* ]] ||
		fail "with apt's lists empty, the missing port was not skipped:" "$output"
	printf '%s\n' 'Package: g++' 'Version: 4:12.2.0-3' 'Architecture: all' \
		'Filename: g++.deb' 'Size: 1' 'Description: the C++ compiler' \
		>"$apt/repo/Packages"
	run -0 apt-get -q update
	run -0 make port-arm64 STRICT=1
	[[ $output == *"absent: the arm64 port: this Debian release has no g++-0-aarch64-linux-gnu"* ]] ||
		fail "a compiler apt's lists lack was not absent:" "$output"
	path_without "$BATS_TEST_TMPDIR/path" apt-cache dpkg-query
	PATH=$BATS_TEST_TMPDIR/path run ! make port-arm64 STRICT=1
	[[ $output == *"skipped: the arm64 port needs aarch64-linux-gnu-g++-0"* &&
		$output != *absent* ]] ||
		fail "without apt, the missing port was not skipped:" "$output"
}
