#!/bin/sh
# Installs the project's git hooks (scripts/hooks/) into the repository when
# there is one: a small pre-commit hook that runs scripts/hooks/pre-commit of
# the work tree being committed, so that a change to the hook needs no new
# installation. A pre-commit hook of one's own is left alone.
set -eu
cd "$(dirname "$0")/.."
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || exit 0
hooks=$(git rev-parse --git-path hooks)
hook="$hooks/pre-commit"
marker="# npkez pre-commit hook"
if [ -e "$hook" ] && ! grep -q "$marker" "$hook"; then
    echo "install-hooks: $hook is someone else's; not replaced" >&2
    exit 0
fi
mkdir -p "$hooks"
cat >"$hook.new" <<HOOK
#!/bin/sh
$marker (scripts/install-hooks.sh)
top=\$(git rev-parse --show-toplevel)
[ -x "\$top/scripts/hooks/pre-commit" ] || exit 0
exec "\$top/scripts/hooks/pre-commit" "\$@"
HOOK
chmod +x "$hook.new"
if [ -e "$hook" ] && cmp -s "$hook.new" "$hook"; then
    rm "$hook.new"
else
    mv "$hook.new" "$hook"
    echo "install-hooks: pre-commit hook installed ($hook)"
fi
