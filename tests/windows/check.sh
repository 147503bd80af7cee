# The checks of the end-to-end runs under Wine, sourced by them: each check
# runs a command, counts it in passed or failed and says which.
passed=0
failed=0

check() {  # check "what" command...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what" >&2
  fi
}
