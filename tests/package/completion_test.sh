#!/usr/bin/env bash
# The shell completions as the package installs them: each one loads in its shell and
# completes a command, an option and an option's value. zsh is driven through a
# pseudo-terminal, as a user types. Exit 77 (skipped) when a shell is not installed, after
# checking the others.
# Usage: completion_test.sh COMPLETION_DIR
set -uo pipefail
dir=$1
fail=0 skipped=0

# bash: the function fills COMPREPLY for the words typed so far.
bash_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _morvane_cli; echo "${COMPREPLY[*]}"' \
    _ "$dir/morvane-cli.bash" "$@"
}
for c in "e|extract|morvane-cli e" "convert --fi|--fit|morvane-cli convert --fi" \
         "convert --fit s|stretch|morvane-cli convert --fit s"; do
  IFS='|' read -r typed want words <<<"$c"
  # shellcheck disable=SC2086
  got=$(bash_words $words)
  [ "$got" = "$want" ] || { echo "bash: '$typed' gave '$got', not '$want'"; fail=1; }
done

# fish: complete -C lists what a tab would offer, one candidate and its description a line.
if command -v fish >/dev/null; then
  for c in "morvane-cli conv|convert" "morvane-cli convert --fi|--fit" "morvane-cli convert --fit st|stretch" \
           "morvane-cli info --j|--json"; do
    IFS='|' read -r typed want <<<"$c"
    got=$(fish --no-config -c "source '$dir/morvane-cli.fish'; complete -C '$typed'" | cut -f1 | tr '\n' ' ')
    [ "$got" = "$want " ] || { echo "fish: '$typed' gave '$got', not '$want'"; fail=1; }
  done
else
  echo "fish is not installed"
  skipped=1
fi

# zsh: an interactive shell with the completion on its function path; the line typed, a
# tab, and the line as completion left it.
if command -v zsh >/dev/null; then
  for c in "morvane-cli conv|morvane-cli convert" "morvane-cli convert --fi|morvane-cli convert --fit" \
           "morvane-cli convert --fit st|morvane-cli convert --fit stretch"; do
    IFS='|' read -r typed want <<<"$c"
    got=$(timeout 30 zsh -f -c '
      zmodload zsh/zpty
      zpty z zsh -f -i
      zpty -w z "PS1=\"\"; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D; bindkey \"^I\" complete-word"
      zpty -w -n z "$2"$'"'"'\t'"'"'
      sleep 2
      zpty -w z "; echo END"
      sleep 0.5
      out=""
      while zpty -r -t z line; do out+="$line"; done
      zpty -d z
      print -r -- "$out" | tr -d "\r"' _ "$dir" "$typed" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/ \x08//g')
    # The space completion put after a word goes again as ";" is typed.
    grep -Fq -- "$want; echo END" <<<"$got" ||
      { echo "zsh: '$typed' did not complete to '$want': $(tail -c 300 <<<"$got")"; fail=1; }
  done
else
  echo "zsh is not installed"
  skipped=1
fi

[ $fail -ne 0 ] && exit 1
[ $skipped -ne 0 ] && exit 77
echo "bash, fish and zsh complete commands, options and their values"
exit 0
