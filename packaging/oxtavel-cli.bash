# bash completion for oxtavel-cli                          -*- shell-script -*-

_oxtavel_cli()
{
    local cur prev words cword
    _init_completion -n = || return

    local settings="doZip doStuffIt doBinHex doMacBinary destinationType
        destinationPath deleteOriginal deleteIntermediate createMacBinary
        addExtension convertText updateServer updatePort updatePublicKey"

    # After the word config come settings, NAME or NAME=VALUE.
    local i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -d | --destination | --macbinary | --text)
                ((i++))
                ;;
            -*) ;;
            config)
                if [[ $cur == *=* ]]; then
                    case ${cur%%=*} in
                        destinationPath)
                            cur=${cur#*=}
                            _filedir -d
                            ;;
                        doZip | doStuffIt | doBinHex | doMacBinary | deleteOriginal | \
                            deleteIntermediate | convertText)
                            COMPREPLY=($(compgen -P "${cur%%=*}=" -W "0 1" -- "${cur#*=}"))
                            ;;
                        destinationType | createMacBinary)
                            COMPREPLY=($(compgen -P "${cur%%=*}=" -W "0 1 2" -- "${cur#*=}"))
                            ;;
                        addExtension)
                            COMPREPLY=($(compgen -P "${cur%%=*}=" -W "1" -- "${cur#*=}"))
                            ;;
                    esac
                else
                    COMPREPLY=($(compgen -W "$settings --yes --no" -- "$cur"))
                fi
                return
                ;;
            *) break ;;
        esac
    done

    case $prev in
        -d | --destination)
            _filedir -d
            return
            ;;
        --macbinary)
            COMPREPLY=($(compgen -W "never always resource" -- "$cur"))
            return
            ;;
        --text)
            COMPREPLY=($(compgen -W "lf crlf off" -- "$cur"))
            return
            ;;
        -h | --help | --version)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-d --destination --ask --beside --delete-original
            --keep-original --keep-intermediate --delete-intermediate --macbinary
            --text -y --yes -n --no -q --quiet -l --list -t --test --json -u --uninstall
            -h --help --version" \
            -- "$cur"))
        return
    fi

    # Any file may be expanded; config, list and test are the words besides
    # files.
    _filedir
    if ((cword == 1)) || [[ ${words[cword - 1]} == -[yn] || ${words[cword - 1]} == --yes ||
        ${words[cword - 1]} == --no ]]; then
        local word
        for word in config list test; do
            [[ $word == "$cur"* ]] && COMPREPLY+=("$word")
        done
    fi
} &&
    complete -F _oxtavel_cli oxtavel-cli

# ex: filetype=sh
