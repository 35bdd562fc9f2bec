#!/usr/bin/env bash
# A systemctl for tests: logs its arguments to FAKE_SYSTEMCTL_LOG, makes and removes the
# link that a real `--user enable` and `disable` would, and fails with a message when
# FAKE_SYSTEMCTL_FAIL is set.
set -eu
echo "$*" >> "$FAKE_SYSTEMCTL_LOG"
if [ -n "${FAKE_SYSTEMCTL_FAIL:-}" ]; then
  echo "Failed to connect to bus: No medium found" >&2
  exit 1
fi
units="$XDG_CONFIG_HOME/systemd/user"
case "$*" in
  "--user enable quorapp-agent.service")
    mkdir -p "$units/default.target.wants"
    ln -sf "$units/quorapp-agent.service" "$units/default.target.wants/quorapp-agent.service"
    ;;
  "--user disable --now quorapp-agent.service")
    rm -f "$units/default.target.wants/quorapp-agent.service"
    ;;
esac
