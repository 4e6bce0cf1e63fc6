#!/usr/bin/env bats
# The behaviour suite's runner: which program it tests, how many cases it
# runs, how a failure shows, and that every wait of its ends, with all it
# started.

bats_require_minimum_version 1.8.0

# shellcheck source=tests/harness.bash
. "$BATS_TEST_DIRNAME/harness.bash"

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

# A filter left in BATS, or in the options, would otherwise pass for a
# whole run, as would a suite that lost its cases, or a CASES that matches
# only cases that cannot apply.  The runner runs here on a small suite of
# the case's own, in place of the behaviour suite, so that no name of the
# behaviour suite's is relied on; its tag is a comment away from its case,
# as bats allows.
@test "the runner fails a run of fewer cases than apply, or of none" {
	local options
	run -0 make build/temp CXXFLAGS=-O0
	printf '%s\n' '@test "prints one" { :; }' '@test "prints two" { :; }' \
		'# bats test_tags=windows' '# Windows alone' \
		'@test "prints for Windows" { :; }' \
		'@test "does another thing" { :; }' >tests/temp.bats
	while IFS='|' read -r options; do
		# shellcheck disable=SC2086 # the options are words
		BATS="bats $options" run ! tests/runner
		[[ $output == *"runner: ${options%% *} in BATS=bats $options or the options would run fewer than all the cases that apply to BIN="* ]] ||
			fail "BATS=\"bats $options\":" "$output"
	done <<-EOF
		-f ^prints
		--filter-tags windows
		--filter-status failed
	EOF
	run ! tests/runner --filter=^prints
	[[ $output == *"runner: --filter=^prints in BATS=bats or the options would run fewer"* ]] ||
		fail "tests/runner --filter=^prints:" "$output"
	for CASES in "no such case" "for Windows"; do
		CASES=$CASES run ! tests/runner
		[[ $output == *"runner: no case of tests/temp.bats applies to BIN="*" and matches CASES=$CASES"* ]] ||
			fail "with no case to run, CASES=$CASES:" "$output"
	done
	run -0 tests/runner --left-out
	[[ $output == 'left out: "prints for Windows": the Windows build only' ]] ||
		fail "--left-out did not name the case it leaves out:" "$output"
	CASES=^prints run -0 tests/runner
	[[ $output == *"1..2"* ]] || fail "CASES=^prints did not run its 2 cases:" "$output"
}

# Wine's own failure to start, seen under load, is run again once, and
# said; the same words from a failing run twice are still a failure, and
# a failure in other words is never run again.  A process that Wine leaves
# running, holding what it was given (bats' output among it, where that is
# not kept from it), is ended with the run, and named.  One run of the
# suite, on three cases, shows all four, bounded, as a run that never ends
# is the fault.  Nothing of the run is left in TMPDIR.
@test "a run or a prefix that Wine failed to start is made again once, what it leaves running is ended, and both are said" {
	local calls=$BATS_TEST_TMPDIR/calls left
	need_case "${windows_needs[@]}" "${wine_needs[@]}"
	run -0 make build/temp.exe WINDOWS_CXXFLAGS=-O0
	mkdir "$BATS_TEST_TMPDIR/path"
	# Call 1 is the suite's own check that the program starts, which leaves
	# a process behind; 2 is the first case's run, which exits 0, as a
	# fixture that ran Wine does, saying Wine's failure in words alone, and
	# 3 its run again; 4 the second case's first run, which fails
	# otherwise; 5 and 6 the third case's first run, twice.
	# shellcheck disable=SC2016 # the fake's own expansions
	printf '%s\n' '#!/bin/sh' "echo x >>$(printf %q "$calls")" \
		"case \$(wc -l <$(printf %q "$calls")) in" \
		'1) sleep 600 & ;;' \
		"2) echo $(printf %q "0024:$wine_start_failed: c0000018") >&2; exit 0 ;;" \
		"5 | 6) echo $(printf %q "0024:$wine_start_failed: c0000018") >&2; exit 1 ;;" \
		'4) echo "0024:err:module:import_dll Library X.dll not found" >&2; exit 1 ;;' \
		'esac' "exec $(printf %q "$(type -P wine)") \"\$@\"" \
		>"$BATS_TEST_TMPDIR/path/wine"
	chmod +x "$BATS_TEST_TMPDIR/path/wine"
	# wineboot, which makes the prefix, fails once to start, as Wine may.
	# shellcheck disable=SC2016 # the fake's own expansions
	printf '%s\n' '#!/bin/sh' "if [ ! -e $(printf %q "$calls.boot") ]; then" \
		": >$(printf %q "$calls.boot")" \
		"echo $(printf %q "0024:$wine_start_failed: c0000018") >&2; exit 1; fi" \
		"exec $(printf %q "$(type -P wineboot)") \"\$@\"" \
		>"$BATS_TEST_TMPDIR/path/wineboot"
	chmod +x "$BATS_TEST_TMPDIR/path/wineboot"
	mkdir "$BATS_TEST_TMPDIR/tmp"
	PATH=$BATS_TEST_TMPDIR/path:$PATH BIN=build/temp.exe \
		CASES='^(prints the line and a line end|prints the line and exits 0 with standard error|ignores its arguments)' \
		TMPDIR=$BATS_TEST_TMPDIR/tmp run ! timeout -k 5 120 tests/runner
	[[ $output == *"Wine failed in its own start-up in wineboot -i; run again"* &&
		$output == *"Wine failed in its own start-up, before temp ran; run again"*"ok 1 "* &&
		$output == *"not ok 3 "*"the errors above are Wine's"* ]] ||
		fail "a run that Wine failed to start was not run again once, and said:" \
			"$output"
	[[ $output == *"not ok 2 "* && $output != *"standard error on /dev/full: Wine failed"* ]] ||
		fail "a run that failed otherwise was run again:" "$output"
	[[ $output == *"# ended "*", which Wine left running: sleep 600"* ]] ||
		fail "what Wine left running was not ended with the run, and named:" \
			"$output"
	left=$(find "$BATS_TEST_TMPDIR/tmp" -mindepth 1 -maxdepth 1)
	[[ -z $left ]] || fail "the run left files in TMPDIR:" "$left"
	# A prefix that wineboot fails to make otherwise fails the run at once,
	# saying what Wine said, not every case for Wine's reason.
	printf '%s\n' '#!/bin/sh' 'echo "0024:err:wineboot:main no prefix" >&2' \
		'exit 53' >"$BATS_TEST_TMPDIR/path/wineboot"
	PATH=$BATS_TEST_TMPDIR/path:$PATH BIN=build/temp.exe CASES=^prints \
		run ! timeout -k 5 120 tests/runner
	[[ $output == *"wineboot -i failed to make the Wine prefix: 0024:err:wineboot:main no prefix"* &&
		$output != *$'\nok '* ]] ||
		fail "a prefix that wineboot failed to make was not said so:" "$output"
}

# A suite that never ends is no pass either: past TEMP_SUITE_TIMEOUT it
# ends, with all it started, and fails, saying so, and leaves no file in
# TMPDIR; so does a Ctrl-C, which a terminal sends to the runner's process
# group.  The program ignores SIGINT, SIGTERM and SIGHUP, so that only a
# kill that reaches it ends it.  On a busy machine the bound may come
# before bats has started the program at all, which then has nothing to
# outlive.  The runner's output goes to a file, not to a pipe that run
# would read to its end: a program that outlived the suite would hold
# that pipe until its own bound ended it, and be gone when looked for.
@test "a run of the suite past its bound, or given Ctrl-C, is ended with all it started" {
	local bin=$BATS_TEST_TMPDIR/sleeps how runner pid status left i
	printf '#!/bin/sh\ntrap "" INT TERM HUP\necho $$ >%q\nexec sleep 600\n' \
		"$BATS_TEST_TMPDIR/pid" >"$bin"
	chmod +x "$bin"
	for how in bound ctrl-c; do
		rm -rf "$BATS_TEST_TMPDIR/pid" "$BATS_TEST_TMPDIR/tmp"
		mkdir "$BATS_TEST_TMPDIR/tmp"
		# A process group of its own, and SIGINT at its default action, which
		# a shell without job control ignores in what it starts in the
		# background, as a shell at a terminal gives them.
		BIN=$bin CASES=^prints TMPDIR=$BATS_TEST_TMPDIR/tmp \
			TEMP_SUITE_TIMEOUT=$([[ $how == bound ]] && echo 5 || echo 120) \
			setsid env --default-signal=INT tests/runner \
			>"$BATS_TEST_TMPDIR/out" 2>&1 3>&- &
		runner=$!
		if [[ $how == ctrl-c ]]; then
			for ((i = 0; i < 600; i++)); do
				if [[ -s $BATS_TEST_TMPDIR/pid ]]; then break; fi
				sleep 0.1
			done
			[[ -s $BATS_TEST_TMPDIR/pid ]] || {
				kill -KILL -- "-$runner"
				fail "the program did not start within 60 s"
			}
			kill -INT -- "-$runner"
		fi
		for ((i = 0; i < 600; i++)); do
			if ! kill -0 "$runner" 2>/dev/null; then break; fi
			sleep 0.1
		done
		if kill -0 "$runner" 2>/dev/null; then
			kill -KILL -- "-$runner"
			fail "$how: the runner still ran 60 s on"
		fi
		status=0
		wait "$runner" || status=$?
		output=$(<"$BATS_TEST_TMPDIR/out")
		if [[ $how == bound ]]; then
			[[ $status != 0 && $output == *"runner: the suite on BIN=$bin was still running after 5 s (TEMP_SUITE_TIMEOUT), and was ended with all it started"* ]] ||
				fail "a suite past its bound did not end, saying so: status $status:" "$output"
		else
			((status != 0)) || fail "a suite given Ctrl-C passed:" "$output"
		fi
		if [[ -s $BATS_TEST_TMPDIR/pid ]]; then
			pid=$(<"$BATS_TEST_TMPDIR/pid")
			# A process that is gone may linger as a zombie until it is reaped.
			if [[ $(sed 's/.*) \(.\).*/\1/' "/proc/$pid/stat" 2>/dev/null) == [^Z] ]]; then
				kill -KILL "$pid"
				fail "$how: the program, $pid, outlived the suite"
			fi
		fi
		left=$(find "$BATS_TEST_TMPDIR/tmp" -mindepth 1 -maxdepth 1)
		[[ -z $left ]] || fail "$how: the suite cut short left files in TMPDIR:" "$left"
	done
}
