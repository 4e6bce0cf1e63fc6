#!/usr/bin/env bats
# The behaviour suite's cases: each fails a program with the fault it
# guards, and they hold whatever their caller's locale, clock, user and
# python3.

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
	# Both at once, as a package build under reprotest may be: each
	# preload is in every process of the run.
	under fakeroot faketime +400days
}

# Each case, and each fixture of tests/fixture.py, fails a small program
# that has the fault it exists for: a row each, NAME|CASES|SCRIPT|WHAT THE
# FAILURE SAYS....  The cases CASES, a regular expression, fail the
# program SCRIPT, saying each of the rest; a program may have the faults
# of several rows, where no fault hides another.  SCRIPT is a script, or
# sed:EXPRESSION for temp built from its source edited by sed's
# EXPRESSION, or exe FLAG...:EXPRESSION for a Windows program so built,
# by WINDOWS_CXX with the FLAGs.
faults() {
	cat <<-'EOF'
	blocks|^prints the line and a line end|#!/bin/sh\nexec sleep 600|it blocked: still running after 3 s, and killed
	never-writes|while its write blocks|#!/bin/sh\nexec sleep 600|never seen blocked in its write (it waited in
	two-writes|in one write, which copies|#!/bin/sh\nprintf 2.2233e-322\nprintf '\\n'|, then b
	two-writes-under-stdbuf|under stdbuf|#!/bin/sh\nprintf 2.2233e-322\nprintf '\\n'|stdbuf -oL, on seqpacket: standard output
	nonblocking|file status flags|#!@PYTHON@\nimport os\nos.set_blocking(1, False)\nos.write(1, b"2.2233e-322\\n")|its file status flags went from
	no-signals|dies of SIGPIPE|#!/bin/sh\ntrap '' PIPE XFSZ\nprintf '2.2233e-322\\n' 2>/dev/null\nexit 0
	short-write|write cut short|#!/bin/sh\ntrap '' PIPE XFSZ\nprintf '2.2233e-322\\n' 2>/dev/null\nexit 0
	stays|while its write blocks|#!/bin/sh\ntrap '' INT TERM HUP\nprintf '2.2233e-322\\n'
	resets-signals|unless its caller ignores them|sed:s/^#include <array>$/&\n#include <csignal>/;s/^    std::int32_t const i = 45;$/    std::signal(SIGINT, SIG_DFL); std::signal(SIGTERM, SIG_DFL); std::signal(SIGHUP, SIG_DFL);\n&/|on blocked SIGHUP ignored: standard output|; killed by SIGHUP
	gives-up-on-an-alarm|unless its caller ignores them|sed:s/^#include <array>$/&\n#include <csignal>/;s/^    std::int32_t const i = 45;$/    struct sigaction sa {}; sa.sa_handler = [](int) {}; sigaction(SIGALRM, \&sa, nullptr); alarm(10);\n&/|got $'catches SIGALRM; killed by SIGINT
	retries-a-full-pipe|refused by a full non-blocking pipe|#!@PYTHON@\nimport os, time\ntry:\n    os.write(1, b"2.2233e-322\\n")\nexcept BlockingIOError:\n    time.sleep(1)\n    os.write(1, b"2.2233e-322\\n")|on full: standard output|2.2233e-322\\n\'; exit 0
	fails-past-4096-arguments|ignores its arguments|#!/bin/sh\nif [ $# -gt 4096 ]; then exit 2; fi\nprintf '2.2233e-322\\n'|5000 arguments: exit status: expected 0, got 2
	writes-files|writes no file|#!/bin/sh\n: >"$HOME/.temp_history"\n: >temp.out\n: >"$TMPDIR/temp.tmp"\nprintf '2.2233e-322\\n'|home/.temp_history|cwd/temp.out|tmp/temp.tmp
	needs-standard-error|standard error closed or failing|#!/bin/sh\nprintf '2.2233e-322\\n'\nif ! printf '' >&2; then exit 1; fi|standard error closed: exit status
	needs-HOME|empty environment|#!/bin/sh\nif [ -z "$HOME" ]; then exit 3; fi\nprintf '2.2233e-322\\n'|env -i: exit status
	ignores-failures|reports a failed write on standard error|#!/bin/sh\ntrap '' PIPE XFSZ\nprintf '2.2233e-322\\n' 2>/dev/null\nexit 0|output on /dev/full: exit status
	ignores-broken-pipes|exits 1 when the signal is ignored|#!/bin/sh\ntrap '' PIPE XFSZ\nprintf '2.2233e-322\\n' 2>/dev/null\nexit 0|on gone ignored
	by-its-name|names itself temp|#!/bin/sh\nif ! printf '2.2233e-322\\n' 2>/dev/null; then echo "${0##*/}: write error: No space left on device" >&2; exit 1; fi|started as other: standard error
	fails-on-a-pipe|into a pipe that stays open|#!/bin/sh\nif [ -p /dev/stdout ]; then exit 1; fi\nprintf '2.2233e-322\\n'|a pipe: exit status
	ignores-close|failed close of its output|sed:s/close(STDOUT_FILENO) != 0 && !failed/close(STDOUT_FILENO) != 0 \&\& false/|close fails with 5, output on a file: exit status
	translates|in the C locale's words|sed:s/^    std::int32_t const i = 45;$/    static_cast<void>(std::setlocale(LC_ALL, ""));\n&/;s/^#include <array>$/&\n#include <clocale>/|LC_ALL=de_DE.UTF-8: standard error
	terminal|at a terminal|#!/bin/sh\nif [ -t 1 ]; then printf '2.2233e-322\\r\\n'; else printf '2.2233e-322\\n'; fi
	comma-at-a-terminal|at a terminal|#!/bin/sh\ncase $LC_ALL in de_*) de=1 ;; *) de= ;; esac\nif [ -t 1 ] && [ -n "$de" ]; then printf '2,2233e-322\\n'; exit 0; fi\nif printf '2.2233e-322\\n' 2>/dev/null; then exit 0; fi\necho 'temp: write error: No space left on device' >&2\nif [ -t 2 ] && [ -n "$de" ]; then stty -opost <&2; fi\nexit 1|on terminal out de_DE.UTF-8: standard output|2,2233e-322
	leaves-opost-off|at a terminal|#!/bin/sh\ncase $LC_ALL in de_*) de=1 ;; *) de= ;; esac\nif [ -t 1 ] && [ -n "$de" ]; then printf '2,2233e-322\\n'; exit 0; fi\nif printf '2.2233e-322\\n' 2>/dev/null; then exit 0; fi\necho 'temp: write error: No space left on device' >&2\nif [ -t 2 ] && [ -n "$de" ]; then stty -opost <&2; fi\nexit 1|on terminal err de_DE.UTF-8|settings changed: oflag 5 to 4
	two-writes-at-a-terminal|at a terminal|#!/bin/sh\nif [ -t 1 ]; then printf 2.2233e-322; printf '\\n'; exit 0; fi\nif printf '2.2233e-322\\n' 2>/dev/null; then exit 0; fi\nif [ -t 2 ]; then printf '\\033[31mtemp: write error: No space left on device\\033[m\\n' >&2; else echo 'temp: write error: No space left on device' >&2; fi\nexit 1|its first write there 11 bytes
	colours-its-message|at a terminal|#!/bin/sh\nif [ -t 1 ]; then printf 2.2233e-322; printf '\\n'; exit 0; fi\nif printf '2.2233e-322\\n' 2>/dev/null; then exit 0; fi\nif [ -t 2 ]; then printf '\\033[31mtemp: write error: No space left on device\\033[m\\n' >&2; else echo 'temp: write error: No space left on device' >&2; fi\nexit 1|on terminal err: standard output|x1b[31mtemp
	waits-for-enter|never reads standard input|#!/bin/sh\nif [ -t 0 ]; then read -r line; fi\nprintf '2.2233e-322\\n'|on terminal in: standard output|left b\'\' unread
	nonblocking-terminal|at a terminal|#!@PYTHON@\nimport os\nos.set_blocking(1, False)\nos.write(1, b"2.2233e-322\\n")|its file status flags went from
	answers-V|ignores its arguments|#!/bin/sh\nif [ "$1" = -V ]; then echo temp 1.6.0; exit; fi\nprintf '2.2233e-322\\n'|-V: standard output
	reads-a-pipe|never reads standard input|#!/bin/sh\nif [ -p /dev/stdin ]; then cat >/dev/null; fi\nprintf '2.2233e-322\\n'|input in the pipe left for the next reader
	by-LANG|decimal separator is a comma|#!/bin/sh\ncase $LANG in de_*) printf '2,2233e-322\\n' ;; *) printf '2.2233e-322\\n' ;; esac|LANG=de_DE.UTF-8: standard output
	stale-errno|sets no errno|sed:0,/^    errno = 0;$/{//d}|temp: write error: No such file or directory
	polls|refused by a full non-blocking pipe|#!@PYTHON@\nimport os, select, sys\nline = b"2.2233e-322\\n"\ntry:\n    n = os.write(1, line)\nexcept BlockingIOError:\n    select.select([], [1], [], 2)\n    n = os.write(1, line)\nif n < len(line):\n    sys.exit("temp: write error: File too large")|on full: standard output
		takes-a-lock|caller holds locked|sed:s/^#include <array>$/#include <sys\/file.h>\n&/;s/^    std::int32_t const i = 45;$/    static_cast<void>(flock(STDOUT_FILENO, LOCK_EX));\n&/|it blocked: still running after 3 s
		wrong-number|the %g text|#!/bin/sh\nprintf '2.2233e-321\\n'|a plain run: standard output
		gui-subsystem|^on Windows, is a console program|exe -static -mwindows:s/^    if (failed) {$/    if (false) {/|names subsystem 00000002, not 3
		ignores-a-vanished-reader|^on Windows, reports a write to a vanished reader|exe -static -mwindows:s/^    if (failed) {$/    if (false) {/|on gone default: standard output
		a-reason-of-its-own|^on Windows, reports a write to a vanished reader|exe -static:s/std::strerror(err)/(err == EINVAL ? "Broken pipe" : std::strerror(err))/|temp: write error: Broken pipe
		needs-its-runtime|^on Windows, needs no DLL|exe:|needs DLLs that are not Windows' own: libstdc++-6.dll
	EOF
}

# Every case of the behaviour suite is one that a row above fails: a case
# that no program fails proves nothing.
@test "every case of the behaviour suite fails a faulty program of the table" {
	local name cases regexes=() unfailed=()
	while IFS='|' read -r _ cases _; do regexes+=("$cases"); done < <(faults)
	while IFS= read -r name; do
		for cases in "${regexes[@]}"; do
			if [[ $name =~ $cases ]]; then continue 2; fi
		done
		unfailed+=("$name")
	done < <(sed -n 's/^@test "\(.*\)" {$/\1/p' tests/temp.bats)
	((${#unfailed[@]} == 0)) ||
		fail "no faulty program of tests/cases.bats fails these cases:" \
			"${unfailed[@]}"
}

# Each row's program runs with TEMP_TIMEOUT=3 (a Windows one, which Wine
# starts, 30), and a python3 in PATH that takes 3 s to start, as a
# version manager's shim may on a busy machine: the bound is the
# program's, and no tool of the suite's counts against it.  Rows with the
# same SCRIPT share one run of the suite, on all their cases, each of
# which must fail, saying its words.  The runs go four at a time, as most
# of their time is those waits.  A Windows row needs the Windows compiler
# and Wine, and is skipped by the rule without them.  FAULTS, when set, is
# a regular expression: only the rows whose NAME it matches run, so that a
# new row is tried alone, in seconds:
#     FAULTS='^takes-a-lock$' bats -f 'each case fails' tests/cases.bats
@test "each case fails a program with the fault it guards, and a blocked run is cut short" {
	local name cases script says python i
	local -a names=() scripts=() matched=() said=()
	need_case python3=python3
	python=$(python3 -c 'import sys; print(sys.executable)')
	# The shim is the only python3 in PATH, so that the runner must ask it.
	path_without "$BATS_TEST_TMPDIR/path" python3
	printf '#!/bin/sh\nsleep 3\nexec %q "$@"\n' "$python" \
		>"$BATS_TEST_TMPDIR/path/python3"
	chmod +x "$BATS_TEST_TMPDIR/path/python3"
	# faulty NAMES CASES SCRIPT SAYS: the cases CASES fail the program
	# SCRIPT, saying each line of SAYS.
	faulty() {
		local bin=$BATS_TEST_TMPDIR/${1%%,*} out status=0 says timeout=3
		local flags
		if [[ $3 == sed:* ]]; then
			sed "${3#sed:}" temp | g++ -O0 -x c++ - -o "$bin"
		elif [[ $3 == exe* ]]; then
			need "the row $1" "${windows_needs[@]}" "${wine_needs[@]}" ||
				return "$skipped"
			read -ra flags <<<"${3%%:*}"
			bin+=.exe timeout=30
			sed "${3#*:}" temp |
				"$windows_cxx" -O0 "${flags[@]:1}" -x c++ - -o "$bin"
		else
			printf '%b\n' "${3//@PYTHON@/$python}" >"$bin"
			chmod +x "$bin"
		fi
		out=$(PATH=$BATS_TEST_TMPDIR/path BIN=$bin CASES=$2 \
			TEMP_TIMEOUT=$timeout tests/runner 2>&1) || status=$?
		# No set -e holds here, in a row: each failure returns.
		if [[ $status == 0 || $out != *"not ok 1 "* || $out == *$'\nok '* ]]; then
			fail "the cases $2 passed $1:" "$out"
			return
		fi
		while IFS= read -r says; do
			if [[ $out != *"$says"* ]]; then
				fail "the failure on $1 does not say \"$says\":" "$out"
				return
			fi
		done <<<"$4"
	}
	while IFS='|' read -r name cases script says; do
		if [[ -n ${FAULTS:-} && ! $name =~ $FAULTS ]]; then continue; fi
		for i in "${!scripts[@]}"; do
			if [[ ${scripts[i]} == "$script" ]]; then break; fi
		done
		if [[ ${scripts[i]:-} != "$script" ]]; then
			i=${#scripts[@]} scripts[i]=$script
		fi
		names[i]+=${names[i]:+, }$name
		matched[i]+=${matched[i]:+|}$cases
		said[i]+=${says//|/$'\n'}$'\n'
	done < <(faults)
	((${#scripts[@]} > 0)) || fail "no row's name matches FAULTS=$FAULTS"
	if [[ -n ${FAULTS:-} ]]; then
		echo "# the rows FAULTS=$FAULTS picks: ${names[*]}" >&3
	fi
	for i in "${!scripts[@]}"; do
		(row "# ${names[i]}: " faulty "${names[i]}" "${matched[i]}" \
			"${scripts[i]}" "${said[i]}" && rows_passed) >&3 &
		if (($(jobs -pr | wc -l) >= 4)); then wait -n || rows_failed=1; fi
	done
	while (($(jobs -pr | wc -l) > 0)); do wait -n || rows_failed=1; done
	rows_passed
}
