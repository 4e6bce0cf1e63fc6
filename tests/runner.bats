#!/usr/bin/env bats
# The behaviour suite's runner and its harness: which program it tests, how
# many cases it runs, how a failure shows, and that it holds whatever its
# caller's locale, clock and user.

bats_require_minimum_version 1.8.0

# shellcheck source=tests/harness.bash
. "$BATS_TEST_DIRNAME/harness.bash"

# under PRELOAD...: the suite passes with the command PRELOAD... before it,
# and still fails a program that ignores write errors.
under() {
	local out status=0
	"$@" tests/runner || {
		fail "under $*, the suite failed on build/temp"
		return
	}
	out=$(BIN=build/bench/temp-unchecked CASES='^reports a failed (write|close)' \
		"$@" tests/runner 2>&1) || status=$?
	if ((status == 0)) || [[ $out != *"not ok 1 "*"not ok 2 "* ||
		$out == *$'\nok '* ]]; then
		fail "under $*, a program that ignores write errors:" "$out"
	fi
}

@test "a failing case shows its standard output, standard error and status" {
	fake_temp "$BATS_TEST_TMPDIR/temp"
	CASES=^prints run ! make test BIN="$BATS_TEST_TMPDIR/temp"
	[[ $output == *"# testing $BATS_TEST_TMPDIR/temp"* &&
		$output == *"standard output: expected \$'2.2233e-322\n', got \$'2.2233e-322\r\n'"* &&
		$output == *"standard error: expected '', got \$'oops\n'"* &&
		$output == *"exit status: expected 0, got 3"* ]] ||
		fail "the failure did not show all that differed:" "$output"
	# A NUL after the line, which no shell string holds.
	printf '#!/bin/sh\nprintf "2.2233e-322\\n\\0"\n' >"$BATS_TEST_TMPDIR/nul"
	chmod +x "$BATS_TEST_TMPDIR/nul"
	CASES=^prints run ! make test BIN="$BATS_TEST_TMPDIR/nul"
	[[ $output == *"standard output: expected \$'2.2233e-322\n', got the bytes 2 . 2 2 3 3 e - 3 2 2 \n \0"* ]] ||
		fail "a NUL after the line did not show:" "$output"
}

@test "a BIN that is missing or cannot run fails at once, naming it" {
	local bin
	printf 'not a program\n' >"$BATS_TEST_TMPDIR/text"
	chmod +x "$BATS_TEST_TMPDIR/text"
	for bin in "$BATS_TEST_TMPDIR/none" "$BATS_TEST_TMPDIR" no-such-temp; do
		BIN=$bin run ! tests/runner
		[[ $output == "runner: BIN=$bin: no such program" ]] ||
			fail "BIN=$bin:" "$output"
	done
	BIN=$BATS_TEST_TMPDIR/text run ! tests/runner
	[[ $output == *"BIN=$BATS_TEST_TMPDIR/text cannot run"* &&
		$output != *"not ok 2"* ]] || fail "a BIN that cannot run:" "$output"
}

@test "the suite finds its tree's build from anywhere, and a bare BIN in PATH" {
	run -0 make build/temp CXXFLAGS=-O0
	cd /
	CASES="prints the line" run -0 "$tree/tests/runner"
	[[ $output == *"# testing $tree/build/temp"* ]] ||
		fail "run from /, it did not test the tree's build:" "$output"
	mkdir "$BATS_TEST_TMPDIR/path"
	cp "$tree/build/temp" "$BATS_TEST_TMPDIR/path/temp"
	PATH=$BATS_TEST_TMPDIR/path:$PATH BIN=temp CASES="prints the line" \
		run -0 timeout 60 "$tree/tests/runner"
	[[ $output == *"# testing $BATS_TEST_TMPDIR/path/temp"* ]] ||
		fail "BIN=temp did not test the temp in PATH:" "$output"
}

@test "the suite holds in a locale the machine lacks, with helpers that are scripts" {
	local path=$BATS_TEST_TMPDIR/path locale=xx_XX.UTF-8
	need_case python3=python3
	# No machine has this locale, so every shell that starts under it warns.
	# python3 is a shell script here, as pyenv's is; fiu-run is one anyway.
	mkdir "$path"
	printf '#!/bin/bash\nexec %q "$@"\n' "$(type -P python3)" >"$path/python3"
	chmod +x "$path/python3"
	run -0 make build/temp CXXFLAGS=-O0
	PATH=$path:$PATH LC_ALL=$locale run tests/runner
	((status == 0)) || fail "under LC_ALL=$locale, the suite failed:" "$output"
}

@test "the suite holds under faketime and fakeroot, and still fails a program that ignores write errors" {
	need_case faketime=faketime fakeroot=fakeroot fiu-utils=fiu-run
	run -0 make build/temp build/bench/temp-unchecked CXXFLAGS=-O0
	row "# faketime: " under faketime +400days >&3
	row "# fakeroot: " under fakeroot >&3
	rows_passed
}

# Each case, and each fixture of tests/fixture.py, fails a small program
# that has the fault it exists for, and every run is bounded.  Each
# program is a script: NAME|CASES|SCRIPT|WHAT THE FAILURE SAYS, run with
# TEMP_TIMEOUT=3.
@test "each case fails a program with the fault it guards, and a blocked run is cut short" {
	local name cases script says bin
	need_case python3=python3
	while IFS='|' read -r name cases script says; do
		bin=$BATS_TEST_TMPDIR/$name
		printf '%b\n' "$script" >"$bin"
		chmod +x "$bin"
		BIN=$bin CASES=$cases TEMP_TIMEOUT=3 run tests/runner
		[[ $status != 0 && $output == *"not ok 1 "* && $output != *$'\nok '* ]] ||
			fail "the cases $cases passed $name:" "$output"
		[[ $output == *"$says"* ]] ||
			fail "the failure on $name does not say \"$says\":" "$output"
	done <<-'EOF'
		blocks|^prints the line and a line end|#!/bin/sh\nexec sleep 600|it blocked: still running after 3 s, and killed
		never-writes|while its write blocks|#!/bin/sh\nexec sleep 600|never seen blocked in its write (it waited in
		two-writes|in one write, which copies|#!/bin/sh\nprintf 2.2233e-322\nprintf '\\n'|, then b
		nonblocking|file status flags|#!/usr/bin/env python3\nimport os\nos.set_blocking(1, False)\nos.write(1, b"2.2233e-322\\n")|its file status flags went from
		no-signals|dies of SIGPIPE|#!/bin/sh\ntrap '' PIPE XFSZ\nprintf '2.2233e-322\\n' 2>/dev/null\nexit 0
		short-write|write cut short|#!/bin/sh\ntrap '' PIPE XFSZ\nprintf '2.2233e-322\\n' 2>/dev/null\nexit 0
		stays|while its write blocks|#!/bin/sh\ntrap '' INT TERM HUP\nprintf '2.2233e-322\\n'
		writes-a-file|writes no file|#!/bin/sh\n: >"$HOME/.temp_history"\nprintf '2.2233e-322\\n'|left files behind
		terminal|to a terminal|#!/bin/sh\nif [ -t 1 ]; then printf '2.2233e-322\\r\\n'; else printf '2.2233e-322\\n'; fi
	EOF
}

# A filter left in BATS, or in the options, would otherwise pass for a
# whole run, as would a suite that lost its cases.  The runner runs here on
# a small suite of the case's own, in place of the behaviour suite, so
# that no name of the behaviour suite's is relied on.
@test "the runner fails a run of fewer cases than apply, or of none" {
	local options
	run -0 make build/temp CXXFLAGS=-O0
	printf '%s\n' '@test "prints one" { :; }' '@test "prints two" { :; }' \
		'# bats test_tags=windows' '@test "prints for Windows" { :; }' \
		'@test "does another thing" { :; }' >tests/temp.bats
	while IFS='|' read -r options; do
		# shellcheck disable=SC2086 # the options are words
		BATS="bats $options" run ! tests/runner
		[[ $output == *"runner: ${options%% *} in BATS=bats $options or the options would run fewer of the "*" cases that apply to BIN="* ]] ||
			fail "BATS=\"bats $options\":" "$output"
	done <<-EOF
		-f ^prints
		--filter-tags windows
		--filter-status failed
	EOF
	run ! tests/runner --filter=^prints
	[[ $output == *"runner: --filter=^prints in BATS=bats or the options would run fewer"* ]] ||
		fail "tests/runner --filter=^prints:" "$output"
	CASES="no such case" run ! tests/runner
	[[ $output == *"runner: no case of tests/temp.bats applies to BIN="*" and matches CASES=no such case"* ]] ||
		fail "with no case to run:" "$output"
	CASES=^prints run -0 tests/runner
	[[ $output == *"1..2"* ]] || fail "CASES=^prints did not run its 2 cases:" "$output"
}

# Wine's own failure to start, seen under load, is run again once, and
# said; the same words from a failing run twice are still a failure.  One
# run of the suite, on two cases, shows both.
@test "a run that Wine failed to start is run again once, and said so" {
	local calls=$BATS_TEST_TMPDIR/calls
	need_case "${windows_needs[@]}" "${wine_needs[@]}"
	run -0 make build/temp.exe WINDOWS_CXXFLAGS=-O0
	mkdir "$BATS_TEST_TMPDIR/path"
	# Call 1 is the suite's own check that the program starts; 2 is the
	# first case's run, and 3 its run again; 4 and 5 the second case's
	# first run, twice.
	# shellcheck disable=SC2016 # the fake's own expansions
	printf '%s\n' '#!/bin/sh' "echo x >>$(printf %q "$calls")" \
		"case \$(wc -l <$(printf %q "$calls")) in" \
		'2 | 4 | 5)' \
		'	echo "0024:err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2' \
		'	exit 1 ;;' 'esac' "exec $(printf %q "$(type -P wine)") \"\$@\"" \
		>"$BATS_TEST_TMPDIR/path/wine"
	chmod +x "$BATS_TEST_TMPDIR/path/wine"
	PATH=$BATS_TEST_TMPDIR/path:$PATH BIN=build/temp.exe \
		CASES='^(prints the line and a line end|ignores its arguments)' \
		run ! tests/runner
	[[ $output == *"Wine failed in its own start-up, before temp ran; run again"*"ok 1 "* &&
		$output == *"not ok 2 "*"the errors above are Wine's"* ]] ||
		fail "a run that Wine failed to start was not run again once, and said:" \
			"$output"
}
