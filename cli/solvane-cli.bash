# bash completion for solvane-cli: its commands, each command's options, the
# engines of --engine (the engines' table of the program: completion_test.sh
# checks that they match), folders for --output-dir, any file for --files-from,
# and workbook files for run and check (every type the engines take).

_solvane_cli() {
  local cur prev words cword
  _init_completion -s || return

  local commands="run check explain help"
  local engines="auto xls ods xlsx office"
  local workbooks='@(xls|xlsx|xlsm|xltx|xltm|ods|ots|fods)'

  # The command is the first word after the program that is no option.
  local i command=""
  for ((i = 1; i < cword; i++)); do
    if [[ ${words[i]} != -* ]]; then
      command=${words[i]}
      break
    fi
  done

  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi

  local at=$i
  # Everything after "--" is an operand.
  for ((i = at + 1; i < cword; i++)); do
    if [[ ${words[i]} == -- ]]; then
      [[ $command == run || $command == check ]] && _filedir "$workbooks"
      return
    fi
  done

  case $command in
    run | check)
      case $prev in
        --engine)
          COMPREPLY=($(compgen -W "$engines" -- "$cur"))
          return
          ;;
        --output-dir)
          [[ $command == run ]] && _filedir -d
          return
          ;;
        --files-from)
          _filedir
          return
          ;;
      esac
      if [[ $cur == -* ]]; then
        local options="--tsv"
        [[ $command == run ]] && options="--verbose --output-dir --include-copies"
        COMPREPLY=($(compgen -W "$options --json --engine --files-from --null --help --" -- "$cur"))
        return
      fi
      _filedir "$workbooks"
      ;;
    explain)
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--tsv --help --" -- "$cur"))
      ;;
    help)
      ((cword == at + 1)) || return
      COMPREPLY=($(compgen -W "run check explain" -- "$cur"))
      ;;
  esac
} && complete -F _solvane_cli solvane-cli
