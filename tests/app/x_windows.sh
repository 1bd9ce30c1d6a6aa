# Shared by the tests that drive the program under Xvfb with xdotool.

# Waits for a visible window whose title is exactly $1; prints its id.
window() {
  local id=""
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
