#!/usr/bin/env bats
# The build and the install: the build rule, that only a build compiles,
# and every other goal takes the program as built; what a packager gives
# make; and the goals that stop, naming what they lack.

bats_require_minimum_version 1.8.0

# shellcheck source=tests/harness.bash
. "$BATS_TEST_DIRNAME/harness.bash"

# make's own answers are true: after a build, make -q says it is up to
# date and make -n shows nothing to run; a source or header that is newer
# rebuilds it.  The compiler here makes temp read a header of the case's.
@test "a binary is rebuilt when its source or a header it read is newer, and only then" {
	local cxx=$BATS_TEST_TMPDIR/g++ header=$BATS_TEST_TMPDIR/header.h target
	local flags=(CXXFLAGS=-O0 WINDOWS_CXXFLAGS=-O0)
	need_case "${windows_needs[@]}"
	printf '#!/bin/sh\nexec %q -include %q "$@"\n' "$(type -P g++)" "$header" \
		>"$cxx"
	chmod +x "$cxx"
	: >"$header"
	for target in build/temp build/temp.exe; do
		# built WHY: make built target anew, as it should for WHY, and then
		# holds it as up to date.
		built() {
			run -0 make "$target" CXX="$cxx" "${flags[@]}"
			[[ $output == *"-o $target"* ]] ||
				fail "$1, make did not build $target:" "$output"
			run -0 make -q "$target" CXX="$cxx" "${flags[@]}"
			run -0 make -n "$target" CXX="$cxx" "${flags[@]}"
			[[ $output != *"-o "* ]] ||
				fail "after a build, make -n $target would build:" "$output"
			run -0 make "$target" CXX="$cxx" "${flags[@]}"
			[[ $output != *"-o "* ]] ||
				fail "with nothing changed, make built $target again:" "$output"
		}
		built "the first time"
		edited temp
		run -1 make -q "$target" CXX="$cxx" "${flags[@]}"
		built "for a newer source"
	done
	edited "$header"
	target=build/temp built "for a newer header"
	# New flags alone are no reason: they take make clean, as the README says.
	run -0 make build/temp CXX="$cxx" CXXFLAGS=-O2
	[[ $output != *"-o "* ]] || fail "make rebuilt build/temp for new flags:" "$output"
	# Every other compile writes its depfile too, beside its target, where
	# the Makefile reads them (build/*.d build/*/*.d): the bench's program,
	# in a directory of its own, is remade for a newer header it read.
	for target in build/temp.exe build/win64/temp.exe build/bench/temp \
		build/bench/temp-static build/bench/temp-unchecked; do
		run -0 make -n -B "$target"
		grep -qE -- "-MD -MP -MF $target\.d .*-o $target\$" <<<"$output" ||
			fail "make $target writes no depfile $target.d:" "$output"
	done
	flags+=(CXX="$cxx")
	run -0 make build/bench/temp "${flags[@]}"
	run -0 make -q build/bench/temp "${flags[@]}"
	edited "$header"
	run make -q build/bench/temp "${flags[@]}"
	((status == 1)) ||
		fail "make -q build/bench/temp says it is up to date with a newer header it read"
}

# The stages that build programs of their own build them afresh, from the
# source and the headers as they are, each time they run.  g++'s half of
# the matrix shows it; clang++'s is hidden.
@test "a stage builds its rows afresh, with the headers as they are" {
	local path=$BATS_TEST_TMPDIR/path header=$BATS_TEST_TMPDIR/header.h
	path_without "$path" clang++ g++
	printf '#!/bin/sh\nexec %q -include %q "$@"\n' "$(type -P g++)" "$header" \
		>"$path/g++"
	chmod +x "$path/g++"
	: >"$header"
	PATH=$path run -0 make matrix MATRIX_STANDARDS=c++11 STRICT=
	printf '#include <cstdio>\nstatic const int early = std::puts("early");\n' \
		>"$header"
	PATH=$path run ! make matrix MATRIX_STANDARDS=c++11 STRICT=
	[[ $output == *"build/matrix/g++-c++11-O0/temp printed \$'early\\n"* ]] ||
		fail "the matrix did not build its g++ rows again with the header:" \
			"$output"
}

@test "a dry run of any target runs nothing and creates nothing" {
	local target targets before after
	# Every target the Makefile names phony, from its database, which make
	# -q prints running nothing.
	read -ra targets < <(make -qp 2>/dev/null | sed -n 's/^\.PHONY: //p')
	[[ " ${targets[*]} " == *" all "*" check "* ]] ||
		fail "make -qp named no phony all and check: ${targets[*]}"
	# A bats that ran would leave its mark.
	printf '#!/bin/sh\ntouch "%s/ran"\n' "$BATS_TEST_TMPDIR" >"$BATS_TEST_TMPDIR/bats"
	chmod +x "$BATS_TEST_TMPDIR/bats"
	before=$(find . | sort)
	for target in "${targets[@]}"; do
		if [[ $target == FORCE ]]; then continue; fi
		# A recipe line that runs $(MAKE) runs under -n too, and skips what
		# this machine lacks, which is no fault of a dry run's.
		run -0 make -n "$target" BATS="$BATS_TEST_TMPDIR/bats" \
			DESTDIR="$BATS_TEST_TMPDIR/stage" STRICT=
		after=$(find . | sort)
		[[ $after == "$before" && ! -e $BATS_TEST_TMPDIR/ran &&
			! -e $BATS_TEST_TMPDIR/stage ]] ||
			fail "make -n $target ran or made something:" \
				"$(diff <(echo "$before") <(echo "$after"))" \
				"$(if [[ -e $BATS_TEST_TMPDIR/ran ]]; then echo "bats ran"; fi)"
	done
}

@test "a packager's flags build both the host and the Windows binary" {
	need_case dpkg-dev=dpkg-buildflags
	need_case "${windows_needs[@]}"
	eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
	run -0 make build/temp build/temp.exe
	prints_line build/temp build/temp
}

# The Windows programs carry the version in their resource, which the
# Makefile writes: a new VERSION rebuilds them.
@test "a new VERSION rebuilds the Windows program, whose resource names it" {
	need_case "${windows_needs[@]}" python3=python3
	run -0 make build/temp.exe WINDOWS_CXXFLAGS=-O0
	edited Makefile
	sed -i 's/^VERSION = .*/VERSION = 9.8.7/' Makefile
	run -0 make build/temp.exe WINDOWS_CXXFLAGS=-O0
	[[ $output == *"-o build/temp.exe"* ]] ||
		fail "a new VERSION did not rebuild build/temp.exe:" "$output"
	python3 -c 'import sys
sys.exit(("FileVersion\0\0" + "9.8.7\0").encode("utf-16-le")
         not in open("build/temp.exe", "rb").read())' ||
		fail "build/temp.exe's resource does not name 9.8.7"
}

# The Windows compiler is handed over whole, as one shell word, to every
# command that runs it.
@test "check-windows builds and tests with a Windows compiler whose path holds a space" {
	local dir="$BATS_TEST_TMPDIR/my tools"
	need_case "${windows_needs[@]}" "${wine_needs[@]}"
	mkdir "$dir"
	printf '#!/bin/sh\nexec %q "$@"\n' "$(type -P "$windows_cxx")" \
		>"$dir/$windows_cxx"
	chmod +x "$dir/$windows_cxx"
	CASES=^prints run -0 make check-windows WINDOWS_CXX="$dir/$windows_cxx" \
		WINDOWS_CXXFLAGS=-O0
	[[ $output == *"'$dir/$windows_cxx' -O0 "* && $output == *"ok 1 "* ]] ||
		fail "make check-windows did not build with $dir/$windows_cxx:" "$output"
	# Each of the two programs, the host's and the release's, is tested.
	[[ $output == *"# testing $tree/build/temp.exe"* &&
		$output == *"# testing $tree/build/win64/temp.exe"* ]] ||
		fail "make check-windows did not test both Windows programs:" "$output"
}

@test "install, installcheck and uninstall, staged, into a prefix with a space" {
	local stage=$BATS_TEST_TMPDIR/stage
	local dirs=(DESTDIR="$stage" prefix="/opt/my temp")
	# A tree with no build builds one.
	run -0 make install CXXFLAGS=-O0 "${dirs[@]}"
	[[ $(stat -c %a "$stage/opt/my temp/bin/temp") == 755 &&
		$(stat -c %a "$stage/opt/my temp/share/man/man1/temp.1") == 644 ]] ||
		fail "not installed with modes 755 and 644:" "$(find "$stage" -ls)"
	# One case of the suite is enough to show which program it tests.
	CASES=^prints run -0 make installcheck "${dirs[@]}"
	[[ $output == *"# testing $stage/opt/my temp/bin/temp"* ]] ||
		fail "installcheck did not test the installed program:" "$output"
	fake_temp "$stage/opt/my temp/bin/temp"
	CASES=^prints run ! make installcheck "${dirs[@]}"
	run -0 make uninstall "${dirs[@]}"
	[[ -z $(find "$stage" -type f) ]] ||
		fail "uninstall left:" "$(find "$stage" -type f)"
}

# A packager places each kind of file by GNU's directory variables, each
# of which install and uninstall must honour: a row is VARIABLE=VALUE, then
# where the program and the manual page must go, under DESTDIR.  datadir
# is for data files, of which temp has none: the manual stays under
# datarootdir.
@test "install and uninstall honour each of GNU's directory variables" {
	local stage=$BATS_TEST_TMPDIR/stage setting program page want got
	run -0 make build/temp CXXFLAGS=-O0
	while IFS='|' read -r setting program page; do
		rm -rf "$stage"
		run -0 make install DESTDIR="$stage" "$setting"
		want=$(printf '%s\n' "$stage$program" "$stage$page" | sort)
		got=$(find "$stage" -type f | sort)
		[[ $got == "$want" ]] ||
			fail "make install $setting installed:" "$got" "not:" "$want"
		run -0 make uninstall DESTDIR="$stage" "$setting"
		[[ -z $(find "$stage" -type f) ]] ||
			fail "make uninstall $setting left:" "$(find "$stage" -type f)"
	done <<-EOF
		prefix=/p|/p/bin/temp|/p/share/man/man1/temp.1
		exec_prefix=/e|/e/bin/temp|/usr/local/share/man/man1/temp.1
		bindir=/b|/b/temp|/usr/local/share/man/man1/temp.1
		datarootdir=/r|/usr/local/bin/temp|/r/man/man1/temp.1
		datadir=/d|/usr/local/bin/temp|/usr/local/share/man/man1/temp.1
		mandir=/m|/usr/local/bin/temp|/m/man1/temp.1
		man1dir=/m1|/usr/local/bin/temp|/m1/temp.1
	EOF
}

@test "install takes what make built, even for another machine, and compiles nothing" {
	local stage=$BATS_TEST_TMPDIR/stage target
	need_case g++-aarch64-linux-gnu=aarch64-linux-gnu-g++
	run -0 make CXX=aarch64-linux-gnu-g++ CXXFLAGS=-O0
	for target in install "install-strip STRIP=aarch64-linux-gnu-strip"; do
		rm -rf "$stage"
		# shellcheck disable=SC2086 # the target and its variables are words
		run -0 make $target DESTDIR="$stage"
		[[ $output != *" -o build/"* ]] || fail "make $target compiled:" "$output"
		run -0 readelf -h "$stage/usr/local/bin/temp"
		[[ $output == *"Machine:"*"AArch64"* ]] ||
			fail "make $target installed another machine's program:" "$output"
	done
	cmp build/temp "$stage/usr/local/bin/temp" &&
		fail "install-strip installed the program unstripped"
	run -0 make install DESTDIR="$stage"
	cmp build/temp "$stage/usr/local/bin/temp" ||
		fail "install did not install build/temp as it is"
}

@test "test, check, valgrind and install take the build as it is, and rebuild it only when its source is newer" {
	local stage=$BATS_TEST_TMPDIR/stage goal
	need_case clang=clang++ valgrind=valgrind
	run -0 make CXX=clang++ CXXFLAGS=-O0 LDFLAGS=-static
	echo "# build/temp built by clang++, statically linked" >&3
	cp build/temp "$BATS_TEST_TMPDIR/built"
	# Other variables, as dh_auto_test and dh_auto_install would give them.
	# valgrind cannot follow a static program's memory; only its rebuild is
	# tried.  The whole suite runs, which a static build must pass too; of
	# make check, the suite's first case is enough to show what it takes.
	for goal in test check install install-strip; do
		local only=()
		if [[ $goal == check ]]; then only=(check_stages=test); fi
		CASES=^prints run -0 make "$goal" "${only[@]}" CXX=g++ CXXFLAGS=-O2 \
			LDFLAGS= DESTDIR="$stage"
		[[ $output != *" -o build/"* ]] ||
			fail "make $goal compiled, given other variables:" "$output"
		cmp -s build/temp "$BATS_TEST_TMPDIR/built" ||
			fail "make $goal changed build/temp"
		echo "# make $goal took the build as it was" >&3
	done
	run -0 readelf -p .comment -d "$stage/usr/local/bin/temp"
	[[ $output == *"clang version"* && $output == *"no dynamic section"* ]] ||
		fail "the installed temp is not clang's static build:" "$output"
	for goal in test check valgrind install; do
		rm -rf "$stage"
		edited temp
		CASES=^prints run -0 make "$goal" check_stages=test DESTDIR="$stage"
		[[ $output == *" -o build/temp.o"* ]] ||
			fail "make $goal, after an edit, did not rebuild build/temp:" "$output"
	done
}

@test "a goal outside the check stops, naming the package it lacks, and leaves nothing half-made" {
	local tool package goal what path
	mkdir -p build
	while IFS='|' read -r tool package goal what; do
		path=$(mktemp -d -u -p "$BATS_TEST_TMPDIR")
		path_without "$path" "$tool"
		PATH=$path run ! make "$goal"
		# Where other tools are missing too, the line names their packages.
		grep -F "stopped: $what needs " <<<"$output" | grep -F -- "$tool" |
			grep -qw -- "$package" ||
			fail "without $tool, make $goal did not name $package:" "$output"
		[[ -z $(find build -name '*.tar*' -o -name '*.zip') ]] ||
			fail "without $tool, make $goal left" "$(find build -type f)"
	done <<-EOF
		python3|python3|dist|make dist
		$windows_cxx|${windows_needs[0]%%=*}|windows|the Windows program
		zip|zip|dist-windows|make dist-windows
		hyperfine|hyperfine|bench|make bench
	EOF
}

# The bench's program less its write check is made from the source by its
# statements, not their layout: reindented, it is made still, and is the
# program with no check.
@test "the bench's program less its write check is made from a source however indented" {
	sed -i 's/^    /\t/' temp
	run -0 make build/bench/temp-unchecked CXXFLAGS=-O0
	prints_line build/bench/temp-unchecked build/bench/temp-unchecked
	run -0 bash -c 'build/bench/temp-unchecked >/dev/full'
	[[ -z $output ]] || fail "the unchecked program still checks its write:" "$output"
}
