#!/usr/bin/env bats
# Behaviour of temp, tested from outside on one built program: run it with
# tests/runner, which leaves out the cases that cannot apply to that program
# (their tags say which).  A case that needs a missing tool is skipped as
# tests/need.bash says; with STRICT=1 it fails.

bats_require_minimum_version 1.8.0

# shellcheck source=tests/temp.bash
. "$BATS_TEST_DIRNAME/temp.bash"

@test "prints the line and a line end, nothing else, and exits 0" {
	expect_line "a plain run" program
}

@test "the line is the %g text of the binary64 whose bits are 000000000000002D" {
	need_case python3=python3
	local oracle
	# Built the way the value is defined: the int32 45's bytes, then four zero
	# bytes, read as a little-endian double.
	oracle=$(py -c 'import struct
print("%g" % struct.unpack("<d", struct.pack("<i", 45) + bytes(4))[0])')
	expect_line "a plain run" program
	[[ $oracle == "$line" ]] || fail "Python reads the bits as $oracle, not $line"
}

# Started from a daemon or a cron wrapper, a program may have no standard
# error, or one that fails; with nothing to report, neither is its concern.
@test "prints the line and exits 0 with standard error closed or failing" {
	expect_line "standard error on /dev/full" errors_on_full
	expect_line "standard error closed" errors_closed
}

# The options a program is most likely to answer, each alone, where a
# program that looks at its first argument sees it; and every letter and
# digit as an option, apart and together, as getopt would read them.
@test "ignores its arguments" {
	local size=100000 long many option letters
	# A Windows command line holds at most 32767 characters.
	if windows; then size=30000; fi
	long=$(printf "%0${size}d" 0)
	mapfile -t many < <(seq 5000)
	letters=({a..z} {A..Z} {0..9})
	expect_line "no arguments" program
	for option in -V -v -h -H '-?' --help --version --usage -help -version '/?'; do
		expect_line "$option" program "$option"
	done
	expect_line "every letter and digit, apart" program "${letters[@]/#/-}"
	option=$(printf %s "${letters[@]}")
	expect_line "every letter and digit, together" program "-$option"
	expect_line "an empty argument" program ''
	expect_line "bytes that are not UTF-8" program $'\xff\xfe\x80'
	expect_line "a $size-byte argument" program "$long"
	expect_line "5000 arguments" program "${many[@]}"
}

# Wine needs its environment to start.
# bats test_tags=posix
@test "runs the same with an empty environment" {
	expect_line "env -i" env -i "${under_test[@]}"
}

# A Windows program takes no locale from the environment.
# bats test_tags=posix
# Each variable alone, as a program that took the locale from the
# environment would read any of them.
@test "writes a full stop even where the locale's decimal separator is a comma" {
	need_locale
	local variable
	for variable in LC_ALL LC_NUMERIC LANG; do
		expect_line "$variable=de_DE.UTF-8" env -u LC_ALL -u LC_NUMERIC \
			-u LANG "$variable=de_DE.UTF-8" "${under_test[@]}"
	done
}

# The reason is the system's, in the words of the C locale, which every
# system has: temp reads no environment, so none can translate it.
# bats test_tags=posix
@test "gives the reason for a failed write in the C locale's words, whatever the locale" {
	need_locale
	local variable german
	# Each variable alone, as the caller's own would otherwise decide.
	german=(env -u LC_ALL -u LC_MESSAGES -u LANG LANGUAGE=de)
	run "${german[@]}" LC_ALL=de_DE.UTF-8 cat /nonexistent
	[[ $output == *"Datei oder Verzeichnis nicht gefunden" ]] ||
		fail "the fixture's locale gives no German reasons: cat said '$output'"
	for variable in LC_ALL LC_MESSAGES LANG; do
		expect "$variable=de_DE.UTF-8" 1 "" \
			"temp: write error: No space left on device$eol" \
			to_full "${german[@]}" "$variable=de_DE.UTF-8" "${under_test[@]}"
	done
}

# Input waits in a file, in a pipe and at a terminal, which a program that
# read any of it would take from the next reader (at a terminal, a line
# typed ahead, which a program that waited for Enter would take); and a
# pipe that never ends, which a program that read to its end would never
# leave.
@test "never reads standard input" {
	local input=$'45\nmore input\n'
	printf '%s' "$input" >"$BATS_TEST_TMPDIR/input"
	{
		expect_line "input waiting in a file" program
		cat >"$BATS_TEST_TMPDIR/rest"
	} <"$BATS_TEST_TMPDIR/input"
	expect "input in the file left for the next reader" 0 "$input" "" \
		cat "$BATS_TEST_TMPDIR/rest"
	{
		expect_line "input waiting in a pipe" program
		cat >"$BATS_TEST_TMPDIR/rest"
	} < <(printf '%s' "$input")
	expect "input in the pipe left for the next reader" 0 "$input" "" \
		cat "$BATS_TEST_TMPDIR/rest"
	expect_line "a pipe that never ends (yes)" endless_input
	expect_line "standard input closed" program <&-
	need_case python3=python3
	expect_fixtures <<-EOF
		terminal in|wrote b'$line$py_eol'; exit 0; left b'45\\n' unread|
	EOF
}

# A caller judges by the status, which holds where the message cannot be
# written either.
@test "reports a failed write on standard error and exits 1" {
	expect "output on /dev/full" 1 "" \
		"temp: write error: No space left on device$eol" on_full
	expect "output closed" 1 "" "temp: write error: Bad file descriptor$eol" \
		closed
	expect "output and error on /dev/full" 1 "" "" both_full
	expect "output on /dev/full, error closed" 1 "" "" full_and_closed
}

# The manual page fixes the message's text, which a script may look for,
# whatever name the program is started by.
@test "names itself temp in its message, however it is started" {
	local full="temp: write error: No space left on device$eol"
	expect "started as other" 1 "" "$full" to_full program_as other
	if ! windows; then
		expect "exec -a other" 1 "" "$full" \
			to_full helper bash -c 'exec -a other "$@"' bash "${launch[@]}"
	fi
}

# A failure that sets no errno has no reason to give: ": Success" would
# say the opposite, and an errno left from before the write would give the
# wrong one.  A preload of the case's own sets errno as the program starts,
# as a library's start-up may, and fails the flush of standard output
# without setting it.  It is C, built by the compiler that CXX names, as
# make passes it (g++ by default), for a build root may have no other.
# bats test_tags=preload
@test "reports a failure that sets no errno as a write error alone" {
	local shim=$BATS_TEST_TMPDIR/noerrno.so cxx
	read -ra cxx <<<"${CXX:-g++}"
	if [[ ${cxx[0]} == g++ ]]; then need_case g++=g++; fi
	printf '%s\n' '#include <errno.h>' '#include <stdio.h>' \
		'__attribute__((constructor)) static void stale(void) { errno = ENOENT; }' \
		'int fflush(FILE *stream) {' \
		'	return stream == stdout ? EOF : 0;' \
		'}' | helper "${cxx[@]}" -x c -shared -fPIC -o "$shim" -
	expect "its flush failing with no errno" 1 "" "temp: write error$eol" \
		"${bounded[@]}" env LD_PRELOAD="$shim" "$BIN"
}

# A line that is not written whole is lost as surely as one not written at
# all.  A write to a non-blocking pipe that is full fails at once
# (EAGAIN): there is no later in which to try again.
# bats test_tags=posix
@test "reports a write cut short, or refused by a full non-blocking pipe, and exits 1" {
	need_case python3=python3
	expect_fixtures <<-EOF
		fsize 5 ignored|wrote b'2.223'; exit 1|temp: write error: File too large
		full|wrote b''; exit 1|temp: write error: Resource temporarily unavailable
	EOF
}

# A file system that reports a lost write only at close, as NFS may, is
# stood in for by libfiu, which fails close with the errno given.  A close
# interrupted by a signal has released the descriptor all the same on
# Linux, so it is not retried, which could close another file: it too is a
# failed close.  Where the write failed first, its reason is the one given.
# bats test_tags=preload
@test "reports a failed close of its output as a write error and exits 1" {
	need_case fiu-utils=fiu-run
	local errno output reason out on
	while IFS='|' read -r errno output reason; do
		out=$line$eol on=()
		if [[ $output == /dev/full ]]; then out='' on=(to_full); fi
		expect "close fails with $errno, output on $output" 1 "$out" \
			"temp: write error: $reason$eol" "${on[@]}" helper fiu-run -x \
			-c "enable name=posix/io/oc/close,failinfo=$errno" "$BIN"
	done <<-EOF
		5|a file|Input/output error
		4,onetime|a file|Interrupted system call
		5|/dev/full|No space left on device
	EOF
}

# One write of 12 bytes, under PIPE_BUF, is never torn: copies of temp
# writing into one pipe then never mix their lines.  The same holds for
# the message of a failed write.
@test "writes its line in one write, which copies sharing a pipe cannot tear" {
	need_case python3=python3
	expect_fixtures <<-EOF
		seqpacket|wrote b'$line$py_eol'; exit 0|
		seqpacket-err|wrote b'temp: write error: No space left on device$py_eol'; exit 1|
	EOF
}

# std::cout writes through the C library's standard output, so the line is
# one write as long as that is buffered, as it is unless the parent says
# otherwise, as stdbuf -o0 does by a preload; then the number and the line
# end are two.  The message of a failed write is made whole first, and is
# one write however standard error is buffered.
# bats test_tags=preload
@test "under stdbuf, writes its line in one write unless output is unbuffered, and its message in one" {
	need_case python3=python3
	local buffering on report
	while IFS='|' read -r buffering on report; do
		expect "stdbuf $buffering, on $on" 0 "$report"$'\n' "" \
			py "$BATS_TEST_DIRNAME/fixture.py" "$on" -- stdbuf "$buffering" "$BIN"
	done <<-EOF
		-oL|seqpacket|wrote b'$line\n'; exit 0
		-o0|seqpacket|wrote b'$line', then b'\n'; exit 0
		-e0|seqpacket-err|wrote b'temp: write error: No space left on device\n'; exit 1
		-eL|seqpacket-err|wrote b'temp: write error: No space left on device\n'; exit 1
	EOF
}

# A program run from a cron job or a read-only directory must not need to
# write, nor leave anything behind.
@test "writes no file: its directory, HOME and TMPDIR stay empty" {
	local run left
	for run in program on_full; do
		"$run" >/dev/null 2>&1 || true
		left=$(find "$PWD" "$HOME" "$BATS_TEST_TMPDIR/tmp" -mindepth 1)
		[[ -z $left ]] || fail "temp ($run) left files behind:" "$left"
	done
}

# A person's terminal, as a login shell leaves it (cooked), in the C locale
# and in a comma locale: its line discipline adds the CR of the line end,
# and nothing else differs, as nothing is chosen by isatty or the locale.
# The line leaves in one write, and so does the message (after the write
# refused by /dev/full): the first write there holds all of it.  The
# terminal's settings and flags are left as found, for the next program at
# that terminal.  Under Wine a terminal is
# Wine's console, which adds escape sequences of its own.
# bats test_tags=posix
@test "at a terminal, writes the line or its message in one write, in any locale, and leaves it as found" {
	need_case python3=python3
	local terminals=(
		"terminal out|wrote b'$line\\r\\n'; its first write there 12 bytes; exit 0|"
		"terminal err|wrote b'temp: write error: No space left on device\\r\\n'; its first write there 43 bytes; exit 1|"
	)
	printf '%s\n' "${terminals[@]}" | expect_fixtures
	need_locale
	printf '%s\n' "${terminals[@]}" | sed 's/^terminal [a-z]*/& de_DE.UTF-8/' |
		expect_fixtures
}

@test "writes into a pipe that stays open, and exits 0" {
	expect_line "a pipe" into_pipe
}

# The flags of a pipe's write end belong to every process that writes to
# it: one made non-blocking here would stay so for the next writer.
@test "leaves the file status flags of its output as it found them" {
	need_case python3=python3
	expect_fixtures <<-EOF
		pipe blocking|wrote b'$line$py_eol'; exit 0|
		pipe nonblocking|wrote b'$line$py_eol'; exit 0|
	EOF
}

# A caller may hold locks on the file it gives temp for its output, as
# flock(1) does around a command, or a logger's lockf: temp takes none, so
# it never waits for its caller's.
# bats test_tags=posix
@test "writes to a file its caller holds locked, waiting for no lock" {
	need_case python3=python3
	expect_line "output appended to a file locked by flock and lockf" \
		py -c 'import fcntl, os, subprocess, sys
path = sys.argv[1]
held = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
fcntl.flock(held, fcntl.LOCK_EX)
fcntl.lockf(held, fcntl.LOCK_EX)
with open(path, "ab") as out:
    status = subprocess.call(sys.argv[2:], stdout=out)
sys.stdout.buffer.write(open(path, "rb").read())
sys.exit(status)' "$BATS_TEST_TMPDIR/locked" "${under_test[@]}"
}

# SIGPIPE and SIGXFSZ keep their default actions, so a caller that asks how
# temp ended learns that a signal ended it, not that it chose to exit.
# Windows has neither.
# bats test_tags=posix
@test "dies of SIGPIPE when its reader has gone, and of SIGXFSZ past its file size limit" {
	need_case python3=python3
	expect_fixtures <<-EOF
		gone default|killed by SIGPIPE|
		fsize 0 default|wrote b''; killed by SIGXFSZ|
		fsize 5 default|wrote b'2.223'; killed by SIGXFSZ|
	EOF
}

# SIGINT, SIGTERM and SIGHUP keep their default actions too, so that
# Ctrl-C, timeout, a service manager's stop and a terminal that went away
# end temp even while a full pipe or a stopped terminal blocks its write;
# and one its caller ignores stays ignored, as under nohup, so that the
# write goes on once there is room.  It catches no signal, such as an
# alarm that would give up a write that waits for room.  qemu-user
# catches every signal itself, and breaks the write of a program that
# ignores one, so that is tried natively alone.
# bats test_tags=posix
@test "dies of SIGINT, SIGTERM or SIGHUP while its write blocks, unless its caller ignores them" {
	need_case python3=python3
	local signal rows=''
	for signal in SIGINT SIGTERM SIGHUP; do
		rows+="blocked $signal|killed by $signal|"$'\n'
		if [[ -z ${EMULATOR:-} ]]; then
			rows+="blocked $signal ignored|wrote b'$line$py_eol'; exit 0|"$'\n'
		fi
	done
	expect_fixtures <<<"${rows%$'\n'}"
}

# bats test_tags=posix
@test "reports a broken pipe, or a file too large, and exits 1 when the signal is ignored" {
	need_case python3=python3
	expect_fixtures <<-EOF
		gone ignored|exit 1|temp: write error: Broken pipe
		fsize 0 ignored|wrote b''; exit 1|temp: write error: File too large
	EOF
}

# The reason is the C runtime's reading of the pipe's error, which its
# user is told in README-windows.txt, word for word, as the other two it
# gives (a full disk, no standard output) are held by the case of a failed
# write.
# bats test_tags=windows
@test "on Windows, reports a write to a vanished reader as README.txt says, and exits 1" {
	need_case python3=python3
	local reason="Invalid argument"
	tr -s '\r\n ' '   ' <"$BATS_TEST_DIRNAME/../README-windows.txt" |
		grep -qF "\"$reason\" when what it writes to has gone away" ||
		fail "README-windows.txt does not give \"$reason\" for a reader gone"
	expect_fixtures <<<"gone default|exit 1|temp: write error: $reason"
}

# bats test_tags=windows
@test "on Windows, needs no DLL but Windows' own" {
	need_case binutils-mingw-w64-x86-64=x86_64-w64-mingw32-objdump
	local dlls dll others=()
	dlls=$(x86_64-w64-mingw32-objdump -p "$BIN" | sed -n 's/^\tDLL Name: //p')
	[[ -n $dlls ]] || fail "objdump found no imports in $BIN"
	# The C runtime and the kernel come with Windows; the compiler's own
	# runtime, libstdc++-6.dll and the like, would have to be shipped.
	for dll in $dlls; do
		case ${dll,,} in
		kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
		*) others+=("$dll") ;;
		esac
	done
	((${#others[@]} == 0)) ||
		fail "$BIN needs DLLs that are not Windows' own: ${others[*]}"
}

# A program linked for the GUI subsystem gets no console: cmd.exe neither
# waits for it nor shows its line, and %ERRORLEVEL% is not its status,
# though Wine runs it as it runs a console program; so the PE header must
# name the console subsystem (3).  Windows refuses a program whose header
# asks for a later Windows than its own, and one that imports what its
# KERNEL32 lacks fails as it starts: the header must ask for what
# README.txt names, and every KERNEL32 function it imports be one that
# Windows has.  The table dates each function that temp.exe imports by the
# first Windows that has it (5.2 is XP x64 and Server 2003; 6.0 Vista); an
# import it does not date fails, to be dated there.  msvcrt.dll, the C
# runtime, is the one every Windows has.
# bats test_tags=windows
@test "on Windows, is a console program that asks for the Windows its README.txt names, which has every KERNEL32 function it imports" {
	need_case binutils-mingw-w64-x86-64=x86_64-w64-mingw32-objdump
	local readme=$BATS_TEST_DIRNAME/../README-windows.txt stated header name
	local version names undated=() newer=()
	local -A since=()
	while read -r version names; do
		for name in $names; do since[$name]=$version; done
	done <<-EOF
		5.2 AddVectoredExceptionHandler CloseHandle CreateEventA CreateSemaphoreA
		5.2 DeleteCriticalSection DuplicateHandle EnterCriticalSection
		5.2 FormatMessageA GetCurrentProcess GetCurrentProcessId GetCurrentThread
		5.2 GetCurrentThreadId GetHandleInformation GetLastError GetModuleHandleW
		5.2 GetProcAddress GetProcessAffinityMask GetStartupInfoA
		5.2 GetSystemTimeAsFileTime GetThreadContext GetThreadPriority
		5.2 InitializeCriticalSection IsDBCSLeadByteEx IsDebuggerPresent
		5.2 LeaveCriticalSection LoadLibraryW LocalFree MultiByteToWideChar
		5.2 OpenProcess OutputDebugStringA RaiseException ReleaseSemaphore
		5.2 RemoveVectoredExceptionHandler ResetEvent ResumeThread RtlCaptureContext
		5.2 RtlLookupFunctionEntry RtlUnwindEx RtlVirtualUnwind SetEvent
		5.2 SetLastError SetProcessAffinityMask SetThreadContext SetThreadPriority
		5.2 SetUnhandledExceptionFilter Sleep SuspendThread TlsAlloc TlsGetValue
		5.2 TlsSetValue TryEnterCriticalSection VirtualProtect VirtualQuery
		5.2 WaitForMultipleObjects WaitForSingleObject WideCharToMultiByte
		6.0 GetTickCount64
	EOF
	stated=$(tr -s '\r\n ' '   ' <"$readme" |
		sed -n 's/.*its PE header asks for Windows \([0-9]*\.[0-9]*\) or later.*/\1/p')
	[[ -n $stated ]] ||
		fail "README-windows.txt names no Windows its PE header asks for"
	header=$(x86_64-w64-mingw32-objdump -p "$BIN" | awk '
		{ v[$1] = $2 }
		END { print v["MajorOSystemVersion"] "." v["MinorOSystemVersion"],
			v["MajorSubsystemVersion"] "." v["MinorSubsystemVersion"],
			v["Subsystem"] }')
	[[ $header == *" 00000003" ]] ||
		fail "$BIN's PE header names subsystem ${header##* }, not 3, the console"
	header=${header% *}
	[[ $header == "$stated $stated" ]] ||
		fail "$BIN's PE header asks for Windows $header (system, subsystem);" \
			"README.txt says $stated"
	while read -r name; do
		if [[ -z ${since[$name]:-} ]]; then
			undated+=("$name")
		elif [[ $(printf '%s\n' "${since[$name]}" "$stated" | sort -V | tail -n 1) != "$stated" ]]; then
			newer+=("$name (${since[$name]})")
		fi
	done < <(x86_64-w64-mingw32-objdump -p "$BIN" |
		sed -n '/DLL Name: KERNEL32.dll/,/^$/s/^\t[0-9a-f]*\t *[0-9]*  //p')
	((${#undated[@]} == 0)) ||
		fail "$BIN imports from KERNEL32 what the case does not date:" "${undated[@]}"
	((${#newer[@]} == 0)) ||
		fail "$BIN imports from KERNEL32 what Windows $stated lacks:" "${newer[@]}"
}
