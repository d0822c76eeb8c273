#!/usr/bin/env bash
# What the bootstrap's package lists give a make target, against what its build really uses.
#   packages.sh closure PURPOSE...          the packages installed for PURPOSE: its list, their
#                                           dependencies, and the base system (one a line)
#   packages.sh commands DIR PURPOSE...     fills DIR with the commands those packages install
#                                           (links), for a PATH that holds nothing else
#   packages.sh covers BUILD_DIR SET...     every header a build compiled against, library it
#                                           linked and program its configure found comes from
#                                           the packages of each SET (a purpose, or several
#                                           joined by '+')
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

closure() {
    local lists=()
    mapfile -t lists < <("$root/scripts/bootstrap.sh" --list "$@")
    {
        apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
            --no-breaks --no-replaces --no-enhances "${lists[@]}" | grep -v -e '^ ' -e '^<'
        # Debian's base system, which no list names.
        dpkg-query -W -f='${Package} ${Priority} ${Essential}\n' | awk '$2 == "required" || $3 == "yes" { print $1 }'
    } | sed 's/:.*//' | sort -u
}

# "path package" for each path on stdin (one a line) that an installed package holds. Debian
# 12 ships some files under /lib or /bin that are reached through /usr (and the other way).
owners() {
    local info=/var/lib/dpkg/info
    awk -v info="$info/" '
        FNR == NR { want[$0] = 1; alt = $0
                    if (alt ~ /^\/usr\/(lib|bin|sbin)\//) sub(/^\/usr/, "", alt); else if (alt ~ /^\/(lib|bin|sbin)\//) alt = "/usr" alt
                    other[alt] = $0; next }
        FNR == 1 { pkg = FILENAME; sub(info, "", pkg); sub(/\.list$/, "", pkg); sub(/:.*/, "", pkg) }
        ($0 in want) { print $0, pkg }
        ($0 in other) { print other[$0], pkg }
    ' - "$info"/*.list | sort -u
}

commands() {
    local dir=$1 files=() allowed
    shift
    mkdir -p "$dir"
    for f in /usr/local/bin/* /usr/bin/* /usr/sbin/* /bin/* /sbin/*; do
        if [ -x "$f" ] && [ ! -d "$f" ]; then files+=("$f"); fi
    done
    allowed=$(mktemp)
    closure "$@" | sed 's|^|/var/lib/dpkg/info/|' | while read -r p; do
        cat "$p.list" "$p:amd64.list" 2>/dev/null || true
    done >"$allowed"
    # A command is allowed when the file it leads to (through alternatives and /usr) is one a
    # package of the purpose installed.
    paste <(printf '%s\n' "${files[@]}") <(realpath -- "${files[@]}") | awk -F '\t' '
        FNR == NR { allowed[$0] = 1; next }
        { short = $2; sub(/^\/usr/, "", short); if ($2 in allowed || short in allowed) print $1 }
    ' "$allowed" - | while read -r f; do ln -sf "$f" "$dir/$(basename "$f")"; done
    rm -f "$allowed"
}

covers() {
    local build=$1 status=0 used owned unowned set
    shift
    build=$(realpath "$build")
    # Headers from the compilers' dependency records, the libraries on the link lines, and the
    # programs configure found (compilers, help2man, clang-format...); a library configure found
    # but nothing links is no need. Everything outside the project's own folders.
    used=$({
        ninja -C "$build" -t deps | sed -n 's/^    \(\/.*\)/\1/p'
        ninja -C "$build" -t commands | grep -oE '(^| )/[^ ]*\.(so[.0-9]*|a)( |$)' | tr -d ' '
        sed -n 's/^[A-Za-z0-9_]*:FILEPATH=\(\/.*\)/\1/p' "$build/CMakeCache.txt" | while read -r f; do
            if [ -x "$f" ] && [ -f "$f" ]; then echo "$f"; fi
        done
    } | grep -v -e "^$root/" -e "^$build/" | sort -u | while read -r f; do
        if [ -f "$f" ]; then realpath "$f"; fi
    done | sort -u)
    owned=$(owners <<<"$used")
    unowned=$(comm -23 <(echo "$used") <(cut -d' ' -f1 <<<"$owned" | sort -u))
    if [ -n "$unowned" ]; then
        echo "packages: files the build in $build uses that no package installed:" >&2
        sed 's/^/    /' <<<"$unowned" >&2
        status=1
    fi
    # Each purpose on its own; "test+bench" stands for a folder configured for both.
    for set in "$@"; do
        local have missing
        # shellcheck disable=SC2086 # the purposes of one set, split at '+'
        have=$(closure ${set//+/ })
        missing=$(cut -d' ' -f2 <<<"$owned" | sort -u | comm -23 - <(echo "$have"))
        if [ -n "$missing" ]; then
            echo "packages: the build in $build uses packages that bootstrap.sh ${set//+/ } does not install:" >&2
            for p in $missing; do
                echo "    $p: $(awk -v p="$p" '$2 == p { print $1; exit }' <<<"$owned")" >&2
            done
            status=1
        else
            echo "packages: the $(wc -l <<<"$used") files the build in $build uses come from what bootstrap.sh ${set//+/ } installs"
        fi
    done
    return $status
}

cmd=${1:?closure, commands or covers}
shift
case $cmd in
closure) closure "$@" ;;
commands) commands "$@" ;;
covers) covers "$@" ;;
*) echo "packages.sh: unknown command $cmd" >&2; exit 2 ;;
esac
