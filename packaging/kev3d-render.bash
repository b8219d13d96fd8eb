# bash completion for kev3d-render: its options, their fixed values, and files of
# the kinds each option takes. Needs nothing but bash (the bash-completion package
# loads it from share/bash-completion/completions on demand).

# COMPREPLY=($(compgen ...)) splits on the IFS set to a newline: the usual form.
# shellcheck disable=SC2207
_kev3d_render() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local options="-h --help -o --output --type --png --no-png --json -n --no-clobber -p --path
    -d --duration --from --to --solo --mute --stems -s --speakers -r --rate --hrtf --list-hrtf
    --format --loudness --realtime -l --loop -j --jobs --replay --info --provider -q --quiet
    -V --version --device --latency --list-devices --head-tracking --head-moves"
  local IFS=$'\n'

  case $prev in
    -s | --speakers)
      COMPREPLY=($(compgen -W $'stereo\nheadphones\nquad\nsurround\n5.1\n7.1' -- "$cur"))
      return ;;
    --device)
      # The sound server's devices by name, as the tool lists them.
      COMPREPLY=($(compgen -W "$(kev3d-render --list-devices 2>/dev/null |
        sed -n 's/^[* ] *[0-9][0-9]*  \([^:]*\):.*/\1/p')"$'\nnull' -- "$cur"))
      return ;;
    --head-tracking)
      COMPREPLY=($(compgen -W 'udp:4242' -- "$cur"))
      return ;;
    --latency)
      return ;;  # a number: nothing to offer
    --hrtf)
      # The data sets OpenAL Soft finds at the rate given so far, as the tool lists them.
      local rate=44100 i
      for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -r || ${COMP_WORDS[i]} == --rate ]] && rate=${COMP_WORDS[i + 1]}
      done
      COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" --list-hrtf -r "$rate" 2>/dev/null |
                               sed -n 's/^  //p')" -- "$cur"))
      compopt -o filenames 2>/dev/null  # quoted as file names are: some hold spaces
      return ;;
    --format)
      COMPREPLY=($(compgen -W $'pcm16\npcm24\nfloat' -- "$cur"))
      return ;;
    --type)
      COMPREPLY=($(compgen -W $'wav\nrf64\nw64\nflac\naiff\ncaf' -- "$cur"))
      return ;;
    -r | --rate)
      COMPREPLY=($(compgen -W $'44100\n48000\n96000\n22050' -- "$cur"))
      return ;;
    -p | --path)
      COMPREPLY=($(compgen -W $'fixed:\norbit:\nline:' -- "$cur"))
      compopt -o nospace 2>/dev/null
      return ;;
    -d | --duration | --from | --to | -j | --jobs)
      return ;;  # a number: nothing to offer
    --solo | --mute)
      # The voices' names of the scene file given so far, as its name fields give them.
      local i scene=
      for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == *.toml && -f ${COMP_WORDS[i]} ]] && scene=${COMP_WORDS[i]}
      done
      [[ -n $scene ]] &&
        COMPREPLY=($(compgen -W "$(sed -n 's/^name *= *"\(.*\)".*/\1/p' "$scene")" -- "$cur"))
      compopt -o filenames 2>/dev/null
      return ;;
    -o | --output)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return ;;
    --png) _kev3d_render_files '!*.png' "$cur"; return ;;
    --json) _kev3d_render_files '!*.json' "$cur"; return ;;
    --replay) _kev3d_render_files '!*.k3t' "$cur"; return ;;
    --provider) _kev3d_render_files '!*.so*' "$cur"; return ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "${options//[[:space:]]/$'\n'}" -- "$cur"))
    return
  fi
  # Scene files and the sound files libsndfile reads.
  _kev3d_render_files '!*.@(toml|wav|WAV|rf64|w64|flac|ogg|oga|opus|aif|aiff|aifc|caf|au|snd)' "$cur"
}

# Files whose names the pattern does not exclude (compgen -X), and folders to look in.
# Patterns may use extglob, which is put back as it was.
# shellcheck disable=SC2207
_kev3d_render_files() {
  local extglob IFS=$'\n'
  extglob=$(shopt -p extglob)
  shopt -s extglob
  COMPREPLY=($(compgen -f -X "$1" -- "$2") $(compgen -d -- "$2"))
  eval "$extglob"
  compopt -o filenames 2>/dev/null
}

complete -F _kev3d_render kev3d-render
