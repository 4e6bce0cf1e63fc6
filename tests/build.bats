#!/usr/bin/env bats
# The build and the install: the build rule, that only a build compiles,
# and every other goal takes the program as built; what a packager gives
# make; and the goals that stop, naming what they lack.

bats_require_minimum_version 1.8.0

# shellcheck source=tests/harness.bash
. "$BATS_TEST_DIRNAME/harness.bash"

@test "a binary is rebuilt when its compiler or flags change, and only then" {
	local target change flags
	need_case clang=clang++
	need_case "$windows_need"
	for target in build/temp build/temp.exe; do
		# Cheap flags, so that the case is quick; each change adds to them.
		# Each variable is set, so that the environment's are not the start.
		flags=(CXX=g++ CPPFLAGS= CXXFLAGS=-O0 LDFLAGS= WINDOWS_CXXFLAGS=-O0
			WINDOWS_LDFLAGS=-static)
		for change in "" CPPFLAGS=-DTEMP CXXFLAGS+=-DTEMP LDFLAGS=-Wl,-O1 \
			CXX=clang++ WINDOWS_CXXFLAGS+=-DTEMP WINDOWS_LDFLAGS+=-Wl,-O1; do
			flags+=(${change:+"$change"})
			run -0 make "$target" "${flags[@]}"
			# The host's variables are not the Windows build's, nor its the
			# host's.
			if [[ -z $change || $target == *.exe && $change == WINDOWS_* ||
				$target != *.exe && $change != WINDOWS_* ]]; then
				[[ $output == *"-o $target"* ]] ||
					fail "make $target ${flags[*]} did not rebuild it:" "$output"
				run -0 make "$target" "${flags[@]}"
			fi
			[[ -z $output ]] || fail "make $target ${flags[*]}" \
				"did something with nothing changed for it:" "$output"
		done
	done
}

# A stage's row is a binary of make's, as every build is: one taken again
# after a change would test old bytes.  The compiler here is a port's, one
# that gives the version it is told and makes temp read a header.
@test "a stage's row is built again when a header it reads or its compiler changes, and only then" {
	local cxx=$BATS_TEST_TMPDIR/g++ header=$BATS_TEST_TMPDIR/header.h
	local bin=build/ports/arm64/temp
	# shellcheck disable=SC2016 # the script's own $1, $0 and $@
	printf '#!/bin/sh\n[ "$1" != --version ] || exec cat "$0.version"\nexec %q -include %q "$@"\n' \
		"$(type -P g++)" "$header" >"$cxx"
	chmod +x "$cxx"
	echo "g++ 1" >"$cxx.version"
	: >"$header"
	# built WHY: make built the row anew, which it should for WHY.
	built() {
		run -0 make "$bin" ARM64_CXX="$cxx"
		[[ $output == *"-o $bin"* ]] || fail "$1, make did not build $bin:" "$output"
	}
	built "the first time"
	prints_line "$bin" "$bin"
	run -0 make "$bin" ARM64_CXX="$cxx"
	[[ $output != *"-o $bin"* ]] ||
		fail "with nothing changed, make built $bin again:" "$output"
	echo "g++ 2" >"$cxx.version"
	built "for another version of the compiler"
	printf '#include <cstdio>\nstatic const int early = std::puts("early");\n' \
		>"$header"
	touch -d "@$(($(stat -c %Y "$bin") + 10))" "$header"
	built "for a header's new bytes"
	run ! prints_line "$bin" "$bin"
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
		run -0 make -n "$target" BATS="$BATS_TEST_TMPDIR/bats" \
			DESTDIR="$BATS_TEST_TMPDIR/stage"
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
	need_case "$windows_need"
	eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
	run -0 make build/temp build/temp.exe
	prints_line build/temp build/temp
}

@test "install, installcheck and uninstall, staged, into a prefix with a space" {
	local stage=$BATS_TEST_TMPDIR/stage
	local dirs=(DESTDIR="$stage" prefix="/opt/my temp")
	# A tree with no build builds one, saying so.
	run -0 make install CXXFLAGS=-O0 "${dirs[@]}"
	[[ $output == *"make: there is no build/temp: building it first"* ]] ||
		fail "make install built build/temp without saying so:" "$output"
	[[ $(stat -c %a "$stage/opt/my temp/bin/temp") == 755 &&
		$(stat -c %a "$stage/opt/my temp/share/man/man1/temp.1") == 644 ]] ||
		fail "not installed with modes 755 and 644:" "$(find "$stage" -ls)"
	# One case of the suite is enough to show which program it tests.
	run -0 make installcheck "${dirs[@]}" BATS="bats -f ^prints"
	[[ $output == *"# testing $stage/opt/my temp/bin/temp"* ]] ||
		fail "installcheck did not test the installed program:" "$output"
	fake_temp "$stage/opt/my temp/bin/temp"
	run ! make installcheck "${dirs[@]}" BATS="bats -f ^prints"
	run -0 make uninstall "${dirs[@]}"
	[[ -z $(find "$stage" -type f) ]] ||
		fail "uninstall left:" "$(find "$stage" -type f)"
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

@test "test, check, valgrind and install take the build as it is, and stop when its source is newer" {
	local stage=$BATS_TEST_TMPDIR/stage goal
	need_case clang=clang++ valgrind=valgrind
	run -0 make CXX=clang++ CXXFLAGS=-O0 LDFLAGS=-static
	echo "# build/temp built by clang++, statically linked" >&3
	cp build/temp "$BATS_TEST_TMPDIR/built"
	# Other variables, as dh_auto_test and dh_auto_install would give them.
	# valgrind cannot follow a static program's memory; only its stop is
	# tried.  The whole suite runs, which a static build must pass too; of
	# make check, the suite's first case is enough to show what it takes.
	for goal in test check install install-strip; do
		local only=()
		if [[ $goal == check ]]; then only=(check_stages=test "BATS=bats -f ^prints"); fi
		run -0 make "$goal" "${only[@]}" CXX=g++ CXXFLAGS=-O2 LDFLAGS= \
			DESTDIR="$stage"
		[[ $output != *" -o build/"* ]] ||
			fail "make $goal compiled, given other variables:" "$output"
		cmp -s build/temp "$BATS_TEST_TMPDIR/built" ||
			fail "make $goal changed build/temp"
		echo "# make $goal took the build as it was" >&3
	done
	run -0 readelf -p .comment -d "$stage/usr/local/bin/temp"
	[[ $output == *"clang version"* && $output == *"no dynamic section"* ]] ||
		fail "the installed temp is not clang's static build:" "$output"
	rm -rf "$stage"
	touch -d "@$(($(stat -c %Y build/temp) + 10))" temp
	for goal in test check valgrind install; do
		run ! make "$goal" DESTDIR="$stage"
		[[ $output == *"temp is newer than build/temp: run 'make build/temp' again first, with the variables it was built with"* &&
			! -e $stage ]] || fail "make $goal, after an edit:" "$output"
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
		grep -F "stopped: $what needs the Debian package" <<<"$output" |
			grep -qw -- "$package" ||
			fail "without $tool, make $goal did not name $package:" "$output"
		[[ -z $(find build -name '*.tar*' -o -name '*.zip') ]] ||
			fail "without $tool, make $goal left" "$(find build -type f)"
	done <<-EOF
		python3|python3|dist|make dist
		$windows_cxx|${windows_need%%=*}|windows|build/temp.exe
		zip|zip|dist-windows|make dist-windows
		hyperfine|hyperfine|bench|make bench
	EOF
}
