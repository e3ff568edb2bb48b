# bash completion for morvane-cli
_morvane_cli() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      convert | decode | info | extract) command=${words[i]}; break ;;
    esac
  done
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "convert decode info extract --help --version" -- "$cur"))
    return
  fi
  case $command:$prev in
    convert:--transparency) COMPREPLY=($(compgen -W "auto alpha key none" -- "$cur")); return ;;
    convert:--fit) COMPREPLY=($(compgen -W "stretch pad" -- "$cur")); return ;;
    convert:--sizes) COMPREPLY=($(compgen -W "windows favicon 16 24 32 48 64 128 256" -- "$cur")); return ;;
    convert:-s | convert:--size | convert:--png-from | convert:-j | convert:--jobs | convert:--hotspot) return ;;
    *:-d | *:--output-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    convert:-o | convert:--output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  if [[ $cur == -* ]]; then
    case $command in
      convert) COMPREPLY=($(compgen -W "--size --sizes --transparency --fit --png-from --output-dir --output --cursor
                                       --hotspot --keep-going --quiet --jobs --help" -- "$cur")) ;;
      info) COMPREPLY=($(compgen -W "--json --help" -- "$cur")) ;;
      extract) COMPREPLY=($(compgen -W "--output-dir --help" -- "$cur")) ;;
      decode) COMPREPLY=($(compgen -W "--help" -- "$cur")) ;;
    esac
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -o bashdefault -F _morvane_cli morvane-cli
