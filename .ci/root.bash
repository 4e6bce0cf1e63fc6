# shellcheck shell=bash
# . .ci/root.bash: kept Debian roots, made by mmdebstrap from Debian's
# packages from the mirror this machine's apt already uses, and commands
# run in them by bubblewrap.
#
# A root is kept in $TEMP_ROOTS (default /var/cache/temp-roots), named for
# what made it, and never changed: bubblewrap mounts it read-only, with a
# /tmp of its own, in namespaces that die with the command, so that when a
# run ends, however it ends, nothing it mounted or started outlives it.
# $work is a directory of the caller's, removed with any root cut short.

roots=${TEMP_ROOTS:-/var/cache/temp-roots}
work=$(mktemp -d)
partial=
trap 'rm -rf "$work" ${partial:+"$partial"}' EXIT

# shellcheck source=tests/need.bash
. tests/need.bash

# need_root WHAT: skips WHAT, as tests/need would, where roots cannot be
# made and used here; root is no package to name.
need_root() {
	if ((EUID != 0)) || ! unshare --mount true 2>/dev/null; then
		skipped_because "$1" \
			"root, to make a root and mount in a namespace of its own"
		exit "$skipped"
	fi
}

# make_root NAME RELEASE MMDEBSTRAP-OPTION...: sets root to the kept root
# of Debian RELEASE that mmdebstrap makes with the options given, making it
# first if there is none: a directory, or with --format=tar a tarball.
make_root() {
	local name=$1 release=$2 key archive security sources suffix=
	shift 2
	# Keyed by what goes into it: the options, and the packages and hook
	# that .ci/debian gives it.
	key=$(printf '%s\n' "$release" "$@" | cat - tests/packages .ci/root-packages |
		sha256sum)
	if [[ " $* " == *" --format=tar "* ]]; then suffix=.tar; fi
	root=$roots/$name-${key:0:12}$suffix
	if [[ -e $root ]]; then return; fi
	need "making a Debian root" mmdebstrap=mmdebstrap || exit "$skipped"
	archive=$(mirror Debian)
	security=$(mirror Debian-Security)
	if [[ -z $archive ]]; then
		echo "root: this machine's apt has no Debian mirror to take" \
			"$release from" >&2
		exit 1
	fi
	# Unstable has no updates or security suites.
	sources=("deb $archive $release main")
	if [[ $release != sid ]]; then
		sources+=("deb $archive $release-updates main")
		if [[ -n $security ]]; then
			sources+=("deb $security $release-security main")
		fi
	fi
	mkdir -p "$roots"
	# Made beside its final name and renamed when whole, so that a root cut
	# short is never taken for one.
	partial=$root.partial
	rm -rf "$partial"
	if [[ -z $suffix ]]; then
		mkdir "$partial"
		# apt fetches as its own user, who must be able to reach the lists.
		chmod 755 "$partial"
	fi
	unshare --mount --propagation private mmdebstrap "$@" "$release" \
		"$partial" "${sources[@]}"
	mv -T "$partial" "$root"
	partial=
}

# mirror LABEL: the mirror of this machine's Debian, by the label its
# Release has.
mirror() {
	# shellcheck disable=SC2016 # apt's format, not the shell's
	apt-get indextargets --format '$(REPO_URI)' "Label: $1" \
		'Identifier: Packages' | sort -u | sed 1q
}

# in_root TREE COMMAND [ARG...]: runs COMMAND in root, as root, with TREE
# on /mnt, a new /tmp and /var/tmp, and an environment of PATH, HOME, LANG
# and CI alone.  Only those and TREE may be written.
in_root() {
	need "running in a Debian root" bubblewrap=bwrap || exit "$skipped"
	bwrap --ro-bind "$root" / --dev /dev --proc /proc \
		--perms 1777 --tmpfs /tmp --perms 1777 --tmpfs /var/tmp \
		--bind "$1" /mnt --unshare-pid --unshare-ipc --unshare-uts \
		--die-with-parent --clearenv \
		--setenv PATH /usr/sbin:/usr/bin:/sbin:/bin --setenv HOME /tmp \
		--setenv LANG C.UTF-8 --setenv CI "${CI:-}" "${@:2}"
}
