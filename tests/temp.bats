#!/usr/bin/env bats
# Behaviour of temp, tested from outside on one built binary.
#
# BIN names the binary, by default build/temp in this suite's own tree.  A BIN
# without a slash is looked up in PATH, as the shell would.  A BIN ending in
# .exe is a Windows build: it runs under Wine in a private prefix, and its
# lines end in CR LF.  EMULATOR, when set, is the command that runs BIN, such
# as qemu-aarch64 for a build for another architecture.
#
# The cases that apply to one kind of build alone are tagged: windows, for
# the Windows build only; posix, for all but it; preload, for a program that
# a preload can reach: one for this machine, dynamically linked, run with no
# emulator between, and with no sanitizer runtime, which must be the first
# library.  The Makefile and the scripts leave out, by --filter-tags, the
# cases that cannot apply to the build they test.  Run by hand, such a case
# skips, saying why.
#
# A case that needs a missing tool is skipped as tests/need says; with
# STRICT=1 it fails.

bats_require_minimum_version 1.8.0

# shellcheck source=tests/need
. "$BATS_TEST_DIRNAME/need"
# shellcheck source=tests/line
. "$BATS_TEST_DIRNAME/line"

IFS= read -r line <"$expected"

bin_name=${BIN:-${BATS_TEST_DIRNAME%/*}/build/temp}
BIN=$bin_name
if [[ $BIN != */* ]]; then
	BIN=$(type -P -- "$BIN") || BIN=
elif [[ $BIN != /* ]]; then
	BIN=$PWD/$BIN
fi

windows() { [[ $BIN == *.exe ]]; }

wine_runs() {
	local lacking
	missing "${wine_needs[@]}"
	[[ -z $lacking ]]
}

read -ra emulator <<<"${EMULATOR:-}"
if windows; then
	eol=$'\r\n'
	under_test=(wine "$BIN")
else
	eol=$'\n'
	under_test=("${emulator[@]}" "$BIN")
fi

setup_file() {
	echo "# testing ${BIN:-$bin_name}${EMULATOR:+, run by $EMULATOR}" >&3
	if [[ ! -f $BIN ]] || { ! windows && [[ ! -x $BIN ]]; }; then
		echo "BIN=$bin_name: no such program" >&2
		return 1
	fi
	# Without wine, each case skips itself; a skip here would fail the file.
	if windows && ! wine_runs; then return; fi
	if windows; then
		# The prefix is made ready before any case, so that Wine's first-run
		# messages never mix with the program's standard error, and the
		# wineserver starts here, where it cannot hold the runner's output.
		# It is made afresh, in a directory bats removes when the file ends:
		# it costs about 5 seconds, and keeping its 700 MB is not worth them.
		# Debian's wineserver makes a directory of its own in /tmp, and names
		# it in the prefix; teardown_file removes it.  Debian 13's fails when
		# TMPDIR is set, so none is.
		export WINEPREFIX=$BATS_FILE_TMPDIR/wine
		unset TMPDIR
		export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
		mkdir -p "$WINEPREFIX"
		wineserver -p </dev/null >/dev/null 2>&1
		wineboot -i </dev/null >/dev/null 2>&1
	fi
	# The shell's 126 and 127: a binary for another machine, or a missing
	# emulator, would otherwise fail every case for the same reason.
	local status=0
	"${under_test[@]}" </dev/null >/dev/null 2>"$BATS_FILE_TMPDIR/err" ||
		status=$?
	if ((status == 126 || status == 127)); then
		echo "BIN=$bin_name cannot run: $(<"$BATS_FILE_TMPDIR/err")" >&2
		return 1
	fi
}

teardown_file() {
	if windows && wine_runs; then
		wineserver -k
		wineserver -w
		local dir=
		if [[ -f $WINEPREFIX/wineserver ]]; then dir=$(<"$WINEPREFIX/wineserver"); fi
		if [[ $dir == wine-+([[:alnum:]]) ]]; then rm -rf "/tmp/$dir"; fi
	fi
}

# Each case starts with standard input on /dev/null, whatever the runner's:
# were it closed, the next file anything opened would become descriptor 0
# (Wine's own files among them, which then takes a closed standard output
# for an open one).
setup() {
	exec </dev/null
	if windows; then need_case "${wine_needs[@]}"; fi
}

# program [ARG...]: runs the program under test.
program() {
	"${under_test[@]}" "$@"
}

# words PREFIX FILE OFFSET SIZE: sets the arrays PREFIX1, PREFIX2, PREFIX4
# and PREFIX8 to the SIZE bytes of FILE from OFFSET, read as unsigned
# numbers of 1, 2, 4 and 8 bytes in this machine's byte order, by one
# process.
words() {
	{
		read -ra "${1}1"
		read -ra "${1}2"
		read -ra "${1}4"
		read -ra "${1}8"
	} < <(od -An -v -w"$4" -j "$3" -N "$4" -tu1 -tu2 -tu4 -tu8 -- "$2")
}

# not_preloadable: why no preload reaches the program under test, read from
# its file, for none of these may be run to learn it (ldd runs the program's
# loader, which cannot run another machine's): nothing if one does.
not_preloadable() {
	# shellcheck disable=SC2034 # words sets all four; not all are read
	local bin1 bin2 bin4 bin8 own1 own2 own4 own8 phoff size count k
	if [[ -n ${EMULATOR:-} ]] || windows; then
		echo "a program run with no emulator only"
		return
	fi
	# The ELF class, byte order and machine (bytes 4, 5, 18 and 19) must be
	# this shell's: another machine's program, run by qemu-user through
	# binfmt_misc, would be handed the preload for its own loader.  Then
	# the header's numbers are in this machine's byte order.
	words bin "$BIN" 0 64
	words own /proc/$$/exe 0 64
	if [[ "${bin1[4]}:${bin1[5]}:${bin2[9]}" != "${own1[4]}:${own1[5]}:${own2[9]}" ]]
	then
		echo "a program for this machine only"
		return
	fi
	if ((bin1[4] == 2)); then
		phoff=${bin8[4]} size=${bin2[27]} count=${bin2[28]}
	else
		phoff=${bin4[7]} size=${bin2[21]} count=${bin2[22]}
	fi
	# A program linked statically, as make LDFLAGS=-static gives, has no
	# program header naming a loader (PT_INTERP, 3), and loads no library.
	words bin "$BIN" "$phoff" $((size * count))
	for ((k = 0; k < count; k++)); do
		if ((bin4[k * size / 4] == 3)); then break; fi
	done
	if ((k == count)); then
		echo "a dynamically linked program only"
		return
	fi
	if LC_ALL=C grep -qaE '__(a|hwa|m|t)san_init' -- "$BIN"; then
		echo "a program with no sanitizer runtime only"
	fi
}

# only_on KIND: skips, when run by hand, a case that cannot apply to the
# build under test: the Windows build (windows), any other (posix), or a
# program that a preload reaches (preload).
only_on() {
	local why
	case $1 in
	windows) windows || skip "the Windows build only" ;;
	posix) ! windows || skip "not the Windows build" ;;
	preload)
		why=$(not_preloadable)
		if [[ -n $why ]]; then skip "$why"; fi
		;;
	esac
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
# shows each of the three that differed.
expect() {
	local case=$1 status=$2 out=$3 err=$4 got=0 differed=0
	shift 4
	"$@" >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err" || got=$?
	differs "$case: standard output" "$out" "$BATS_TEST_TMPDIR/out" &&
		differed=1
	differs "$case: standard error" "$err" "$BATS_TEST_TMPDIR/err" &&
		differed=1
	if ((got != status)); then
		echo "$case: exit status: expected $status, got $got" >&2
		differed=1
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

# on_full, closed [ARG...]: the program with its standard output on
# /dev/full, or closed.  A preload, such as libfaketime under reprotest,
# may open a file as its program starts, which then takes the free
# descriptor 1, so a closed output is tested with none.
on_full() { program "$@" >/dev/full; }
closed() { (unset LD_PRELOAD && program "$@" >&-); }

# helper COMMAND [ARG...]: runs a helper of the suite's, such as fiu-run or
# python3, which may be a shell script (pyenv's is), in the C locale, which
# every machine has: a shell's warning about a locale this one lacks must
# not reach the standard error a case compares.  The program under it reads
# no locale.
helper() {
	env LC_ALL=C "$@"
}

# py ARG...: the Python that python3 in PATH runs, as a helper.  Where
# python3 is a shim, as pyenv's is, each run of it costs more than the case
# it serves, so the first case that needs it finds the interpreter, for the
# rest of the file, in a file written whole, as cases run side by side
# under bats --jobs.
py() {
	local found=$BATS_FILE_TMPDIR/python
	if [[ ! -s $found ]]; then
		helper python3 -c 'import sys; print(sys.executable)' \
			>"$found.$BASHPID" && mv "$found.$BASHPID" "$found"
	fi
	helper "$(<"$found")" "$@"
}

# reader_gone SIGPIPE: the program writes into a pipe whose reader has gone,
# with SIGPIPE at its default action (default) or ignored, as a parent that
# ignores it leaves it (ignored).  The read end is closed before the program
# starts, so the outcome does not depend on timing.  A death by a signal is
# given as the shell gives it, 128 + the signal's number.
reader_gone() {
	py -c 'import os, signal, subprocess, sys
signal.signal(signal.SIGPIPE, signal.SIG_IGN)
r, w = os.pipe()
os.close(r)
code = subprocess.run(sys.argv[2:], stdout=w,
                      restore_signals=sys.argv[1] == "default").returncode
sys.exit(128 - code if code < 0 else code)' "$1" "${under_test[@]}"
}

# one_write: the program writes into a socket that keeps each write apart
# (SOCK_SEQPACKET), and this writes the bytes of the first write to standard
# output, and any others to standard error.
one_write() {
	py -c 'import socket, subprocess, sys
r, w = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
child = subprocess.Popen(sys.argv[1:], stdout=w)
w.close()
writes = list(iter(lambda: r.recv(1 << 16), b""))
code = child.wait()
sys.stdout.buffer.write(writes[0] if writes else b"")
if len(writes) > 1:
    print("then %d more writes: %r" % (len(writes) - 1, writes[1:]),
          file=sys.stderr)
sys.exit(128 - code if code < 0 else code)' "${under_test[@]}"
}

# into_pipe: the program writes into a pipe whose reader stays until it
# ends, as in temp | sort.
into_pipe() {
	program | cat
	return "${PIPESTATUS[0]}"
}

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

@test "ignores its arguments" {
	local size=100000 long many
	# A Windows command line holds at most 32767 characters.
	if windows; then size=30000; fi
	long=$(printf "%0${size}d" 0)
	mapfile -t many < <(seq 5000)
	expect_line "no arguments" program
	expect_line "--help" program --help
	expect_line "-h" program -h
	expect_line "--version" program --version
	expect_line "an empty argument" program ''
	expect_line "bytes that are not UTF-8" program $'\xff\xfe\x80'
	expect_line "a $size-byte argument" program "$long"
	expect_line "5000 arguments" program "${many[@]}"
}

# Wine needs its environment to start.
# bats test_tags=posix
@test "runs the same with an empty environment" {
	only_on posix
	expect_line "env -i" env -i "${under_test[@]}"
}

# A Windows program takes no locale from the environment.
# bats test_tags=posix
@test "writes a full stop even where the locale's decimal separator is a comma" {
	only_on posix
	need_case libc-bin=localedef locales=/usr/share/i18n/locales/de_DE
	# Compiling the locale takes seconds, so it is done once for the tree, in
	# its build directory, by the first of the suites run side by side, which
	# the others wait for, and moved into place whole.
	local locpath=${BATS_TEST_DIRNAME%/*}/build/locale
	mkdir -p "$locpath"
	{
		flock 9
		if [[ ! -d $locpath/de_DE.UTF-8 ]]; then
			localedef -i de_DE -f UTF-8 "$BATS_TEST_TMPDIR/de_DE.UTF-8" </dev/null
			mv -T "$BATS_TEST_TMPDIR/de_DE.UTF-8" "$locpath/de_DE.UTF-8"
		fi
	} 9>"$locpath/lock"
	local comma=(env LOCPATH="$locpath" LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8)
	# Without this the case would pass on a machine where the locale did
	# not take.
	run "${comma[@]}" /usr/bin/printf '%.1f' 0.5
	[[ $output == 0,5 ]] ||
		fail "the fixture's locale is not in force: printf gave '$output'"
	expect_line "LC_ALL=de_DE.UTF-8" "${comma[@]}" "${under_test[@]}"
}

@test "never reads standard input" {
	local input=$'45\nmore input\n'
	printf '%s' "$input" >"$BATS_TEST_TMPDIR/input"
	{
		expect_line "input waiting" program
		cat >"$BATS_TEST_TMPDIR/rest"
	} <"$BATS_TEST_TMPDIR/input"
	expect "input left for the next reader" 0 "$input" "" \
		cat "$BATS_TEST_TMPDIR/rest"
	expect_line "standard input closed" program <&-
}

@test "reports a failed write on standard error and exits 1" {
	expect "output on /dev/full" 1 "" \
		"temp: write error: No space left on device$eol" on_full
	expect "output closed" 1 "" "temp: write error: Bad file descriptor$eol" \
		closed
}

# A file system that reports a lost write only at close, as NFS may, is
# stood in for by libfiu, which fails close with the errno given.  A close
# interrupted by a signal has released the descriptor all the same on
# Linux, so it is not retried, which could close another file: it too is a
# failed close.
# bats test_tags=preload
@test "reports a failed close of its output as a write error and exits 1" {
	only_on preload
	need_case fiu-utils=fiu-run
	local errno reason
	while IFS='|' read -r errno reason; do
		expect "close fails with $errno" 1 "$line$eol" \
			"temp: write error: $reason$eol" helper fiu-run -x \
			-c "enable name=posix/io/oc/close,failinfo=$errno" "$BIN"
	done <<-EOF
		5|Input/output error
		4,onetime|Interrupted system call
	EOF
}

# One write of 12 bytes, under PIPE_BUF, is never torn: copies of temp
# writing into one pipe then never mix their lines.
# bats test_tags=posix
@test "writes its line in one write, which copies sharing a pipe cannot tear" {
	only_on posix
	need_case python3=python3
	expect_line "one write" one_write
}

@test "writes into a pipe that stays open, and exits 0" {
	expect_line "a pipe" into_pipe
}

# Windows has no SIGPIPE.
# bats test_tags=posix
@test "dies of SIGPIPE when its reader has gone, as filters do" {
	only_on posix
	need_case python3=python3
	expect "SIGPIPE at its default" 141 "" "" reader_gone default
}

# bats test_tags=posix
@test "reports a broken pipe and exits 1 when SIGPIPE is ignored" {
	only_on posix
	need_case python3=python3
	expect "SIGPIPE ignored" 1 "" "temp: write error: Broken pipe$eol" \
		reader_gone ignored
}

# bats test_tags=windows
@test "on Windows, reports a write to a vanished reader and exits 1" {
	only_on windows
	need_case python3=python3
	local status=0 err
	reader_gone default 2>"$BATS_TEST_TMPDIR/err" || status=$?
	err=$(cat "$BATS_TEST_TMPDIR/err" && echo .)
	# The reason is the C runtime's reading of the pipe's error, which is
	# not the same on every Windows.
	[[ ${err%.} == "temp: write error: "?*"$eol" && $status == 1 ]] ||
		fail "expected status 1 and 'temp: write error: <reason>', got" \
			"status $status and $(shown "$BATS_TEST_TMPDIR/err")"
}

# bats test_tags=windows
@test "on Windows, needs no DLL but Windows' own" {
	only_on windows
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
