# shellcheck shell=bash
# . tests/stage.bash: what the stages with rows share (sanitize, matrix,
# ports, check-windows), and the harness's suites that run rows of their
# own.

# row PREFIX COMMAND [ARG...]: runs COMMAND, one row of a part, with no
# input, showing each line of its output as it comes, after PREFIX, so that
# the rows can be told apart, and noting whether it failed.  Rows run one at
# a time: make -j runs the stages side by side already, and more at once
# only crowd the processors.  A row is a job of its own, waited for, so
# that a script's set -e holds within it, as no test of its status around
# it would let it.
row() {
	local prefix=$1 text
	shift
	(
		set -o pipefail
		"$@" </dev/null 2>&1 | while IFS= read -r text; do
			printf '%s%s\n' "$prefix" "$text"
		done
	) &
	wait "$!" || rows_failed=1
}

# rows_passed: whether every row run so far passed; it starts afresh.
rows_passed() {
	local status=$rows_failed
	rows_failed=0
	return "$status"
}

rows_failed=0

# cross_package CXX: the Debian package of the cross compiler CXX.  Debian's
# are g++-TRIPLET packages whose command is TRIPLET-g++, so the package is
# known from the command: from aarch64-linux-gnu-g++-12,
# g++-12-aarch64-linux-gnu.  A package's name has no underscore where the
# triplet has one: x86_64-linux-gnux32-g++ is g++-x86-64-linux-gnux32's.
cross_package() {
	local command=${1##*/} triplet
	triplet=${command%-g++*}
	echo "g++${command#*-g++}-${triplet//_/-}"
}
