#!/usr/bin/env bash
# Completes solvane-cli command lines through bash-completion, as an
# interactive shell does, and compares the candidates. $1 is the completion,
# $2 the program, whose engines' table the words of --engine must match.
set -u
source /usr/share/bash-completion/bash_completion || { echo "bash-completion is not installed"; exit 1; }
source "$1"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
touch survey.xls Map.XLS notes.txt other.ods book.xlsx macros.xlsm plan.xltx plan.xltm \
  form.ots flat.fods letter.odt
mkdir maps

failures=0
# complete LINE EXPECTED: the sorted candidates for LINE, the word being
# completed being its last (empty after a trailing space).
complete_line() {
  local line=$1 expected=$2
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _solvane_cli solvane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  got=${got% }
  if [[ $got != "$expected" ]]; then
    echo "FAIL: '$line': got '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}

complete_line "solvane-cli " "--help --version check explain help run"
complete_line "solvane-cli ch" "check"
complete_line "solvane-cli check -" "-- --engine --files-from --help --json --null --tsv"
complete_line "solvane-cli run --" \
  "-- --engine --files-from --help --include-copies --json --null --output-dir --verbose"
complete_line "solvane-cli check --engine " "auto ods office xls xlsx"
# The program names its engines in the refusal of an unknown one:
# "takes auto, xls, ods, xlsx or office, not ...".
table=$("$2" check --engine none x 2>&1 | sed -n 's/.* takes \(.*\), not "none"$/\1/p' |
  sed 's/ or /, /' | tr -d ',' | tr ' ' '\n' | sort | tr '\n' ' ')
if [[ -z $table ]]; then
  echo "FAIL: the program did not name its engines"
  failures=$((failures + 1))
else
  complete_line "solvane-cli check --engine " "${table% }"
fi
complete_line "solvane-cli run --output-dir " "maps"
complete_line "solvane-cli check --files-from " \
  "Map.XLS book.xlsx flat.fods form.ots letter.odt macros.xlsm maps notes.txt other.ods plan.xltm plan.xltx survey.xls"
complete_line "solvane-cli run --engine o" "ods office"
complete_line "solvane-cli check --tsv " \
  "Map.XLS book.xlsx flat.fods form.ots macros.xlsm maps other.ods plan.xltm plan.xltx survey.xls"
complete_line "solvane-cli run -- " \
  "Map.XLS book.xlsx flat.fods form.ots macros.xlsm maps other.ods plan.xltm plan.xltx survey.xls"
complete_line "solvane-cli check -- -" ""
complete_line "solvane-cli explain --" "-- --help --tsv"
complete_line "solvane-cli explain " ""
complete_line "solvane-cli help " "check explain run"
complete_line "solvane-cli help run " ""

((failures == 0)) && echo "all completions as expected"
exit $((failures > 0))
