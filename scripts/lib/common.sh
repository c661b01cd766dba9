# shellcheck shell=bash
# Shared by the project's commands (sourced, not run): one line per step with
# its time, and long outputs kept in a log that is shown only on failure.
#
#   step NAME COMMAND...       prints "NAME ...", runs COMMAND (its output as
#                              it comes), then "NAME: done in N s" or
#                              "NAME: FAILED after N s"; returns its status
#   run_logged LOG COMMAND...  runs COMMAND with all its output in LOG; on
#                              failure prints the last lines of LOG and the
#                              path of LOG to standard error; returns its status
#
#   api_docs_option            ON, or OFF when QUORVEL_API_DOCS says off (OFF,
#                              0, NO, FALSE in any case): the one switch for
#                              builds without the documentation tools
#   jobs                       parallel build and test jobs: JOBS, else every core
#
# STEP_PREFIX (default: the command's name) starts every line.

step() {
  local name=$1 started status=0
  shift
  started=$SECONDS
  echo "${STEP_PREFIX:-$(basename "$0")}: $name ..."
  "$@" || status=$?
  if [ "$status" -eq 0 ]; then
    echo "${STEP_PREFIX:-$(basename "$0")}: $name: done in $((SECONDS - started)) s"
  else
    echo "${STEP_PREFIX:-$(basename "$0")}: $name: FAILED after $((SECONDS - started)) s" >&2
  fi
  return "$status"
}

run_logged() {
  local log=$1 status=0
  shift
  mkdir -p "$(dirname "$log")"
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "(the whole output: $log)" >&2
  fi
  return "$status"
}

api_docs_option() {
  case "${QUORVEL_API_DOCS:-ON}" in
    [Oo][Ff][Ff] | 0 | [Nn][Oo] | [Ff][Aa][Ll][Ss][Ee]) echo OFF ;;
    *) echo ON ;;
  esac
}

jobs() {
  echo "${JOBS:-$(nproc)}"
}
