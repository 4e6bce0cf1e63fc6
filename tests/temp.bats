#!/usr/bin/env bats
# Behaviour of temp, tested from outside on one built binary.
#
# BIN names the binary (default build/temp).  A BIN ending in .exe is a
# Windows build: it runs under Wine in a private prefix, its lines end in
# CR LF, and only the cases tagged "windows" apply to it.
#
# A case that needs a missing tool is skipped; with STRICT set it fails.

bats_require_minimum_version 1.5.0

BIN=${BIN:-build/temp}
line=2.2233e-322

windows() { [[ $BIN == *.exe ]]; }

if windows; then eol=$'\r\n'; else eol=$'\n'; fi

setup_file() {
	if windows; then
		# The prefix is made ready before any case, so that Wine's first-run
		# messages never mix with the program's standard error, and the
		# wineserver starts here, where it cannot hold the runner's output.
		export WINEPREFIX=$BATS_TEST_DIRNAME/../build/wine
		export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
		mkdir -p "$WINEPREFIX"
		wineserver -p </dev/null >/dev/null 2>&1
		wineboot -i </dev/null >/dev/null 2>&1
	fi
}

teardown_file() {
	if windows; then
		wineserver -k
		wineserver -w
	fi
}

# Each case starts with standard input on /dev/null, whatever the runner's:
# were it closed, the next file anything opened would become descriptor 0
# (Wine's own files among them, which then takes a closed standard output
# for an open one).
setup() {
	exec </dev/null
}

# temp [ARG...]: runs the program under test.  shellcheck cannot see the
# arguments that reach it through expect_line.
# shellcheck disable=SC2120
temp() {
	if windows; then
		wine "$BIN" "$@"
	else
		"$BIN" "$@"
	fi
}

# missing WHAT PACKAGE: skips the case for want of WHAT, or fails it under
# STRICT.
missing() {
	if [[ -n ${STRICT:-} ]]; then
		echo "$1 is missing: install the Debian package $2" >&2
		return 1
	fi
	skip "$1 is missing (Debian package $2)"
}

# need COMMAND PACKAGE
need() {
	command -v "$1" >/dev/null || missing "$1" "$2"
}

# expect_bytes WHAT EXPECTED FILE: FILE holds exactly EXPECTED.
expect_bytes() {
	if ! printf '%s' "$2" | cmp -s - "$3"; then
		echo "$1 differs; expected:" >&2
		printf '%s' "$2" | od -An -c >&2
		echo "got:" >&2
		od -An -c "$3" >&2
		return 1
	fi
}

# expect_line CASE COMMAND [ARG...]: COMMAND writes the line and nothing
# else, and exits 0.
expect_line() {
	local case=$1 status=0
	shift
	"$@" >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err" || status=$?
	expect_bytes "$case: standard output" "$line$eol" "$BATS_TEST_TMPDIR/out"
	expect_bytes "$case: standard error" "" "$BATS_TEST_TMPDIR/err"
	if ((status != 0)); then
		echo "$case: exit status $status, expected 0" >&2
		return 1
	fi
}

# expect_write_error CASE TARGET REASON: with standard output on TARGET (-
# for closed), the program says why on standard error and exits 1.
expect_write_error() {
	local case=$1 target=$2 reason=$3 status=0
	if [[ $target == - ]]; then
		temp >&- 2>"$BATS_TEST_TMPDIR/err" || status=$?
	else
		temp >"$target" 2>"$BATS_TEST_TMPDIR/err" || status=$?
	fi
	expect_bytes "$case: standard error" "temp: write error: $reason$eol" \
		"$BATS_TEST_TMPDIR/err"
	if ((status != 1)); then
		echo "$case: exit status $status, expected 1" >&2
		return 1
	fi
}

# bats test_tags=windows
@test "prints 2.2233e-322 and a line end, nothing else, and exits 0" {
	expect_line "a plain run" temp
}

# bats test_tags=windows
@test "the line is the %g text of the binary64 whose bits are 000000000000002D" {
	need python3 python3
	local oracle
	# Built the way the value is defined: the int32 45's bytes, then four zero
	# bytes, read as a little-endian double.
	oracle=$(python3 -c 'import struct
print("%g" % struct.unpack("<d", struct.pack("<i", 45) + bytes(4))[0])')
	temp >"$BATS_TEST_TMPDIR/out"
	expect_bytes "standard output" "$oracle$eol" "$BATS_TEST_TMPDIR/out"
}

# bats test_tags=windows
@test "ignores its arguments" {
	local size=100000 long many
	# A Windows command line holds at most 32767 characters.
	if windows; then size=30000; fi
	long=$(printf "%0${size}d" 0)
	mapfile -t many < <(seq 5000)
	expect_line "no arguments" temp
	expect_line "--help" temp --help
	expect_line "-h" temp -h
	expect_line "--version" temp --version
	expect_line "an empty argument" temp ''
	expect_line "bytes that are not UTF-8" temp $'\xff\xfe\x80'
	expect_line "a $size-byte argument" temp "$long"
	expect_line "5000 arguments" temp "${many[@]}"
}

@test "runs the same with an empty environment" {
	expect_line "env -i" env -i "$BIN"
}

@test "writes a full stop even where the locale's decimal separator is a comma" {
	need localedef libc-bin
	[[ -e /usr/share/i18n/locales/de_DE ]] ||
		missing "the de_DE locale source" locales
	local locpath=$BATS_TEST_TMPDIR/locale
	mkdir "$locpath"
	localedef -i de_DE -f UTF-8 "$locpath/de_DE.UTF-8"
	local comma=(env LOCPATH="$locpath" LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8)
	# Without this the case would pass on a machine where the locale did
	# not take.
	run "${comma[@]}" /usr/bin/printf '%.1f' 0.5
	[[ $output == 0,5 ]] || {
		echo "the fixture's locale is not in force: printf gave '$output'" >&2
		return 1
	}
	expect_line "LC_ALL=de_DE.UTF-8" "${comma[@]}" "$BIN"
}

# bats test_tags=windows
@test "never reads standard input" {
	local input=$'45\nmore input\n'
	printf '%s' "$input" >"$BATS_TEST_TMPDIR/input"
	{
		expect_line "input waiting" temp
		cat >"$BATS_TEST_TMPDIR/rest"
	} <"$BATS_TEST_TMPDIR/input"
	expect_bytes "input left for the next reader" "$input" \
		"$BATS_TEST_TMPDIR/rest"
	expect_line "standard input closed" temp <&-
}

# bats test_tags=windows
@test "reports a failed write on standard error and exits 1" {
	expect_write_error "output on /dev/full" /dev/full "No space left on device"
	expect_write_error "output closed" - "Bad file descriptor"
}

@test "dies of SIGPIPE when its reader has gone, as filters do" {
	need python3 python3
	# The pipe's read end is closed before the program starts, so the
	# outcome does not depend on timing.
	run python3 -c 'import os, subprocess, sys
r, w = os.pipe()
os.close(r)
print(subprocess.run([sys.argv[1]], stdout=w, stderr=subprocess.PIPE).returncode)' "$BIN"
	[[ $output == -13 ]] || {
		echo "expected death by SIGPIPE (-13), got: $output" >&2
		return 1
	}
}
