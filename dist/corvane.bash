# bash completion for corvane
_corvane_processes() {
    # Process names from "corvane list": each process line starts with its name, two
    # blanks and its guid.
    local home=()
    [[ -n $1 ]] && home=(--home "$1")
    corvane "${home[@]}" list 2>/dev/null | sed -n 's/^\([^ ].*\)  {.*/\1/p'
}

_corvane_datasources() {
    local home=()
    [[ -n $1 ]] && home=(--home "$1")
    corvane "${home[@]}" datasource list 2>/dev/null | awk 'NF { print $1 }'
}

# Completes from names given one a line (names may hold blanks).
_corvane_names() {
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "$1" -- "$cur"))
    # Names with blanks come back quoted.
    compopt -o filenames 2>/dev/null
}

_corvane() {
    local cur prev words cword
    _init_completion || return

    local commands="--headless run list secret types log script datasource mail-settings export import
        validate enable disable delete fleet --version --help"
    local home="" command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        --home) home=${words[i + 1]}; ((i++)) ;;
        --home=*) home=${words[i]#--home=} ;;
        *) [[ -z $command ]] && command=${words[i]} ;;
        esac
    done

    if [[ $prev == --home ]]; then
        _filedir -d
        return
    fi
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "--home $commands" -- "$cur"))
        return
    fi

    case $command in
    run | enable | disable | delete)
        _corvane_names "$(_corvane_processes "$home")"
        ;;
    export)
        if [[ $prev == export ]]; then
            _corvane_names "$(_corvane_processes "$home")"
        else
            _filedir
        fi
        ;;
    import | validate)
        _filedir
        ;;
    script)
        [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--var" -- "$cur")) || _filedir
        ;;
    types | list)
        COMPREPLY=($(compgen -W "--json" -- "$cur"))
        ;;
    log)
        case $prev in
        --process) _corvane_names "$(_corvane_processes "$home")" ;;
        -n | --since | --prune) ;;
        *) COMPREPLY=($(compgen -W "-n --process --failed --since --json --prune" -- "$cur")) ;;
        esac
        ;;
    datasource)
        case $prev in
        datasource) COMPREPLY=($(compgen -W "add list test delete" -- "$cur")) ;;
        test | delete) _corvane_names "$(_corvane_datasources "$home")" ;;
        --protocol) COMPREPLY=($(compgen -W "PostgreSQL MySQL SQLite Firebird Interbase" -- "$cur")) ;;
        list) COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
        *) [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--protocol --host --port --user --database --catalog
            --password --password-stdin --connection-string-stdin" -- "$cur")) ;;
        esac
        ;;
    mail-settings)
        case $prev in
        --tls) COMPREPLY=($(compgen -W "auto required none" -- "$cur")) ;;
        --format) _corvane_names $'Plain Text\nHTML' ;;
        --sendmail) _filedir ;;
        *) COMPREPLY=($(compgen -W "--host --port --from --user --password --password-stdin --format --smtp
            --local --sendmail --tls --test" -- "$cur")) ;;
        esac
        ;;
    esac
} && complete -F _corvane corvane
