# bash completion for pagewash-cli                         -*- shell-script -*-

# Names, one a line: a name with a blank stays one word.
_pagewash_cli_files() {
  local IFS=$'\n'
  COMPREPLY=($(compgen -f -- "$1"))
}

_pagewash_cli() {
  local cur prev words cword
  _init_completion -s 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
  }
  case $prev in
    --files-from | --stdout | --backup-dir | --only-containing-from | --keep-containing-from)
      _filedir 2>/dev/null || _pagewash_cli_files "$cur"
      return ;;
    -j | --jobs | --max-depth | --include | --exclude | --only-containing | --keep-containing)
      return ;;  # a number, a pattern or a text: nothing to offer
  esac
  case $cur in
    --files-from=* | --stdout=* | --backup-dir=* | --only-containing-from=* | \
    --keep-containing-from=*)
      _pagewash_cli_files "${cur#*=}"
      return ;;
    -*)
      COMPREPLY=($(compgen -W '-w --overwrite -r --recursive -n --dry-run --check
        --diff -l --list --json -v --verbose -q --quiet -H --hidden -L --follow
        -0 --null -j --jobs --include --exclude --max-depth --files-from --stdout
        --backup --backup-dir --blocks --only-containing --keep-containing
        --only-containing-from --keep-containing-from
        -h --help -V --version' -- "$cur"))
      return ;;
  esac
  _filedir 2>/dev/null || _pagewash_cli_files "$cur"
}
complete -F _pagewash_cli pagewash-cli
