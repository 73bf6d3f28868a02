# bash completion for mosaico-cli
_mosaico_cli() {
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    }
    local commands="list cat pack unpack build append compress extract info"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --dir | --crc | -o | --output | --output-dir) ((i++)) ;;
            --) break ;;
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done
    case $prev in
        --dir | --output-dir)
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        -o | --output | --picture)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --picture-scale)
            return
            ;;
        --crc)
            COMPREPLY=($(compgen -f -X '!*.[cC][rR][cC]' -- "$cur"))
            return
            ;;
    esac
    local options="-q --quiet -v --verbose -h --help -V --version"
    case $command in
        compress) options+=" -o --output --output-dir -f --force --no-keep-unique --dir --crc" ;;
        extract) options+=" -o --output --output-dir -f --force --dir --crc" ;;
        build | append) options+=" --dir --crc" ;;
        info) options+=" --json --picture --picture-scale --dir --crc" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
        "") COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
        compress) COMPREPLY=($(compgen -f -X '!*.[uU][fF][oO]' -- "$cur") $(compgen -d -- "$cur")) ;;
        extract) COMPREPLY=($(compgen -f -X '!*.[mM][sS][qQ]' -- "$cur") $(compgen -d -- "$cur")) ;;
        info) COMPREPLY=($(compgen -f -X '!*.[mM][sS][qQ]' -- "$cur") $(compgen -f -X '!*.[uU][fF][oO]' -- "$cur")
            $(compgen -d -- "$cur")) ;;
        *) COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
}
complete -F _mosaico_cli mosaico-cli
