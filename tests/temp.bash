# shellcheck shell=bash
# What the behaviour suite's cases share, loaded by tests/temp.bats: which
# program is under test and how it runs, the Wine prefix, and how a case
# compares what the program did with what it should have done.
#
# BIN is the program, by its absolute path, as tests/runner found it.  A
# BIN ending in .exe is a Windows build: it runs under Wine in the prefix
# the runner made for the run, and its lines end in CR LF.  EMULATOR, when
# set, is the command that runs BIN, such as qemu-aarch64 for a build for
# another architecture.  TEMP_PYTHON is the interpreter the runner found.

# shellcheck source=tests/need.bash
. "$BATS_TEST_DIRNAME/need.bash"
# shellcheck source=tests/line.bash
. "$BATS_TEST_DIRNAME/line.bash"

IFS= read -r line <"$expected"

windows() { [[ $BIN == *.exe ]]; }

wine_runs() {
	local lacking
	missing "${wine_needs[@]}"
	[[ -z $lacking ]]
}

read -ra emulator <<<"${EMULATOR:-}"
# Wine's commands, in the runner's prefix for the run, which they alone
# name in their environment, so that what they leave running is found.
wine=(env "WINEPREFIX=${TEMP_WINEPREFIX:-}")
# No run of the program is unbounded: one that has not ended in
# TEMP_TIMEOUT seconds (default 60, where a passing run takes a few under
# qemu on a loaded machine) is killed, and its case says that it blocked.
# The bound is the program's alone: a helper of the suite's that runs it
# (the fixture, fiu-run, a shell) has a minute more, for its own start-up
# on a busy machine, and the fixture bounds the program itself, from the
# moment it starts it, as it must see how the program itself ended.  Each
# bound stays in the suite's process group (--foreground), which the
# suite's own bound ends whole (tests/runner).
export TEMP_TIMEOUT=${TEMP_TIMEOUT:-60}
limit=$TEMP_TIMEOUT
bounded=(timeout --foreground -k 10 "$limit")
helper_bound=(timeout --foreground -k 10 "$((limit + 60))")
# The line end, and as Python shows it among bytes, for the cases; the
# command that starts the program, and the same bounded.
# shellcheck disable=SC2034
if windows; then
	eol=$'\r\n' py_eol='\r\n'
	launch=("${wine[@]}" wine "$BIN")
else
	eol=$'\n' py_eol='\n'
	launch=("${emulator[@]}" "$BIN")
fi
under_test=("${bounded[@]}" "${launch[@]}")

setup_file() {
	# tests/runner --left-out has bats list the cases it leaves out.
	if [[ -n ${TEMP_LISTED:-} ]]; then return; fi
	if [[ $BIN != /* ]]; then
		echo "BIN=$BIN: run the suite with tests/runner" >&2
		return 1
	fi
	echo "# testing $BIN${EMULATOR:+, run by $EMULATOR}" >&3
	# Without wine, each case skips itself; a skip here would fail the file.
	if windows && ! wine_runs; then return; fi
	if windows; then
		# The prefix, the runner's, is made ready before any case, so that
		# Wine's first-run messages never mix with the program's standard
		# error.  Debian 13's wineserver fails when TMPDIR is set, so none
		# is.  No run of Wine's is given bats' own output (descriptor 3): a
		# process it leaves behind would hold it, and bats wait for ever.
		unset TMPDIR
		# Wine's own errors are shown, not its notes of what it lacks, so
		# that where Wine fails to start the program, the case's failure
		# says that it was Wine.
		export WINEDEBUG=-all,err+all WINEDLLOVERRIDES='mscoree,mshtml='
		mkdir -p "$TEMP_WINEPREFIX"
		"${helper_bound[@]}" "${wine[@]}" wineserver -p </dev/null \
			>/dev/null 2>&1 3>&-
		# A prefix that wineboot failed to make fails every case for Wine's
		# reason, not temp's: it is said here, with what Wine said, but for
		# Wine's own failure to start under load, which is tried once more.
		local booted=0
		for _ in 1 2; do
			"${helper_bound[@]}" "${wine[@]}" wineboot -i </dev/null \
				>"$BATS_FILE_TMPDIR/wineboot" 2>&1 3>&- && booted=1 && break
			grep -qF -- "$wine_start_failed" "$BATS_FILE_TMPDIR/wineboot" ||
				break
			echo "# Wine failed in its own start-up in wineboot -i; run again" >&3
		done
		if ((!booted)); then
			echo "wineboot -i failed to make the Wine prefix:" \
				"$(<"$BATS_FILE_TMPDIR/wineboot")" >&2
			return 1
		fi
	fi
	# The shell's 126 and 127: a binary for another machine, or a missing
	# emulator, would otherwise fail every case for the same reason.
	local status=0
	"${under_test[@]}" </dev/null >/dev/null 2>"$BATS_FILE_TMPDIR/err" 3>&- ||
		status=$?
	if ((status == 126 || status == 127)); then
		echo "BIN=$BIN cannot run: $(<"$BATS_FILE_TMPDIR/err")" >&2
		return 1
	fi
}

teardown_file() {
	if windows; then wine_ended "$TEMP_WINEPREFIX" >&3; fi
}

# Each case starts with standard input on /dev/null, whatever the runner's:
# were it closed, the next file anything opened would become descriptor 0
# (Wine's own files among them, which then takes a closed standard output
# for an open one).
#
# Each case runs in an empty directory of its own, with a HOME and a
# TMPDIR of its own, as git's test library runs each test in a trash
# directory: what a faulty program writes lands there, not in the tree or
# the caller's home, and a case can see it.  Under Wine TMPDIR stays unset
# (setup_file).
setup() {
	if [[ -n ${TEMP_LISTED:-} ]]; then
		ruled=1
		skip listed
	fi
	exec </dev/null
	mkdir "$BATS_TEST_TMPDIR/cwd" "$BATS_TEST_TMPDIR/home" \
		"$BATS_TEST_TMPDIR/tmp"
	cd "$BATS_TEST_TMPDIR/cwd" || return
	export HOME=$BATS_TEST_TMPDIR/home
	if ! windows; then export TMPDIR=$BATS_TEST_TMPDIR/tmp; fi
	if windows; then need_case "${wine_needs[@]}"; fi
}

# need_locale: in a case, skips it, as need_case does, unless the
# de_DE.UTF-8 locale works here, wherever the system keeps it: in a
# directory of its own, as Debian's locales-all does, or in the locale
# archive, as locale-gen makes it.
need_locale() {
	local tools lacking
	if [[ $(env LC_ALL=de_DE.UTF-8 /usr/bin/printf '%.1f' 0.5 2>/dev/null) == 0,5 ]]
	then
		return 0
	fi
	tools="the de_DE.UTF-8 locale" lacking=locales-all
	case_lacks
}

# program [ARG...]: runs the program under test.
program() {
	"${under_test[@]}" "$@"
}

# program_as NAME [ARG...]: the program under test, started by another
# name: a link to it, or, for Wine, which follows no link of the host's, a
# copy.
program_as() {
	local name=$BATS_TEST_TMPDIR/$1
	shift
	if windows; then
		cp "$BIN" "$name.exe"
		"${bounded[@]}" "${wine[@]}" wine "$name.exe" "$@"
	else
		ln -sf "$BIN" "$name"
		"${bounded[@]}" "${emulator[@]}" "$name" "$@"
	fi
}

# differs WHAT EXPECTED FILE: whether FILE differs from EXPECTED, saying how.
# Every case does this a few times, so no process is started for it.
differs() {
	local got
	if whole got "$3" && [[ $got == "$2" ]]; then return 1; fi
	echo "$1: expected $(printf '%q' "$2"), got $(shown "$3")" >&2
}

# expect CASE STATUS OUT ERR COMMAND [ARG...]: COMMAND exits with STATUS and
# writes exactly OUT to standard output and ERR to standard error.  A failure
# shows each of the three that differed, and says so where Wine, not the
# program, reported an error.
expect() {
	local case=$1 status=$2 out=$3 err=$4 got=0 differed=0
	shift 4
	"$@" >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err" 3>&- || got=$?
	# Wine, under load, may fail to lay out its address space before temp
	# starts (about once in several hundred runs): that run, and it alone,
	# is made again, once, and the output says so, whatever its status (a
	# fixture that ran it exits 0, and reports it in words).  A failure of
	# temp's own is never run again.
	if windows && grep -qF -- "$wine_start_failed" "$BATS_TEST_TMPDIR/err"; then
		echo "# $case: Wine failed in its own start-up, before temp ran;" \
			"run again: $(<"$BATS_TEST_TMPDIR/err")" >&3
		got=0
		"$@" >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err" 3>&- || got=$?
	fi
	differs "$case: standard output" "$out" "$BATS_TEST_TMPDIR/out" &&
		differed=1
	differs "$case: standard error" "$err" "$BATS_TEST_TMPDIR/err" &&
		differed=1
	if ((got != status)); then
		echo "$case: exit status: expected $status, got $got" >&2
		differed=1
	fi
	if ((got == 124 && status != 124)); then
		echo "$case: it blocked: still running after $limit s, and killed" >&2
	fi
	if ((differed)) && windows &&
		grep -q '^[0-9a-f]*:err:' "$BATS_TEST_TMPDIR/err"; then
		echo "$case: the errors above are Wine's: it failed, not temp" >&2
	fi
	return "$differed"
}

# expect_line CASE COMMAND [ARG...]: COMMAND writes the line and nothing
# else, and exits 0.
expect_line() {
	local case=$1
	shift
	expect "$case" 0 "$line$eol" "" "$@"
}

# to_full COMMAND [ARG...]: COMMAND with its standard output on /dev/full.
to_full() { "$@" >/dev/full; }

# on_full, closed, errors_on_full, errors_closed, both_full,
# full_and_closed [ARG...]: the program with its standard output, or its
# standard error, or both, on /dev/full, or closed.  A
# preload, such as libfaketime under reprotest, may open a file as its
# program starts, which then takes the free descriptor, so a closed
# descriptor is tested with none.
on_full() { program "$@" >/dev/full; }
closed() { (unset LD_PRELOAD && program "$@" >&-); }
errors_on_full() { program "$@" 2>/dev/full; }
errors_closed() { (unset LD_PRELOAD && program "$@" 2>&-); }
both_full() { program "$@" >/dev/full 2>/dev/full; }
full_and_closed() { (unset LD_PRELOAD && program "$@" >/dev/full 2>&-); }

# helper COMMAND [ARG...]: runs a helper of the suite's, such as fiu-run or
# the fixture, which may be a shell script (fiu-run is), in the C locale,
# which every machine has: a shell's warning about a locale this one lacks
# must not reach the standard error a case compares.  The program under it
# reads no locale.
helper() {
	"${helper_bound[@]}" env LC_ALL=C "$@"
}

# py ARG...: the Python that the runner found, as a helper, without its
# site module: the suite needs the standard library alone, and a site's
# start-up would be paid by every fixture.
py() {
	helper "$TEMP_PYTHON" -S "$@"
}

# fixture FIXTURE [ARG...]: the program on one of tests/fixture.py's
# fixtures, which prints what it wrote there and how it ended.
fixture() {
	py "$BATS_TEST_DIRNAME/fixture.py" "$@" -- "${launch[@]}"
}

# expect_fixtures: each line of standard input is a case, FIXTURE|REPORT|ERR:
# the program, on FIXTURE (split into words), ends as REPORT says and writes
# ERR, and a line end, to standard error, or nothing where ERR is empty.
# Every row runs, and each that differs says so.
expect_fixtures() {
	local setup report err failed=0
	while IFS='|' read -r setup report err; do
		# shellcheck disable=SC2086 # the fixture and its arguments are words
		expect "on $setup" 0 "$report"$'\n' "${err:+$err$eol}" \
			fixture $setup || failed=1
	done
	return "$failed"
}

# endless_input: the program with a pipe that never ends on standard
# input, as in yes | temp.
endless_input() {
	yes | program
	return "${PIPESTATUS[1]}"
}

# into_pipe: the program writes into a pipe whose reader stays until it
# ends, as in temp | sort.  The reader is bounded too: a process that the
# program leaves behind, holding the pipe, would keep it waiting.
into_pipe() {
	program | "${bounded[@]}" cat
	local status=("${PIPESTATUS[@]}")
	if ((status[1] == 124)); then
		echo "the pipe stayed open $limit s after temp ended:" \
			"something it started holds it" >&2
	fi
	return "${status[0]}"
}
