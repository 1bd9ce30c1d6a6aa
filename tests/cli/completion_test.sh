#!/usr/bin/env bash
# The bash completion of sgbdb: each line typed so far, and what Tab offers.
set -u
source "$1/cli/completion/sgbdb"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" && touch notes.EDB notes.EDT other.csv

failures=0
# expect LINE WORDBREAKS_HAS_COLON EXPECTED...
expect() {
  local line=$1 colon=$2
  shift 2
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDBREAKS=$' \t\n"\'><=;|&('
  local split=$line
  if [[ $colon == yes ]]; then
    COMP_WORDBREAKS+=:
    split=${line//:/ : }
  fi
  read -ra COMP_WORDS <<< "$split"
  [[ $line == *" " || $line == *: ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _sgbdb
  local got="${COMPREPLY[*]}" want="$*"
  if [[ $got != "$want" ]]; then
    echo "FAIL: [$line] gave [$got], expected [$want]"
    failures=$((failures + 1))
  fi
}

expect "sgbdb " no create info list add find delete purge check export import help --help --version
expect "sgbdb li" no list
expect "sgbdb help ex" no export
expect "sgbdb list --j" no --json
expect "sgbdb list x --pa" no --password-file --password
expect "sgbdb find x --" no --password-file --password --wait --help --prefix --field --json
expect "sgbdb create x --" no --password-file --password --help
expect "sgbdb export x --c" no --csv
expect "sgbdb export x --csv ot" no other.csv
expect "sgbdb list no" no notes.EDB notes.EDT
expect "sgbdb list --wait 10 no" no notes.EDB notes.EDT
expect "sgbdb add notes.EDB " no
expect "sgbdb list x --wait " no
expect "sgbdb create x name:te" no name:text
expect "sgbdb create x name:te" yes text
expect "sgbdb create x name:" yes byte short int int64 float double logical datetime subptr text bytes memo
expect "sgbdb create x name:i" no name:int name:int64

if ((failures > 0)); then exit 1; fi
echo "completion: all cases pass"
