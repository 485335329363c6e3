#!/usr/bin/env bash
# Fails when an #include between folders of src/ points up the pipeline: a
# folder may include its own headers and those of the folders before it in the
# layer list, never those after it, so the program stays a one-way pipeline
# with driver/ on top.
# Usage: check_layers.sh SRC_DIR LAYER...   (lowest layer first)
set -u
src=$1; shift
declare -A rank=()
i=0
for layer in "$@"; do rank[$layer]=$i; i=$((i + 1)); done

status=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  if [ -z "${rank[$folder]+set}" ]; then
    echo "src/$folder/ is in no layer: add it to KERVO_LAYERS"
    status=1
  fi
done

while IFS=: read -r file line text; do
  from=${file#"$src"/}; from=${from%%/*}
  to=${text#*\"}; to=${to%%/*}
  [ "$from" = "$to" ] && continue
  if [ -z "${rank[$to]+set}" ]; then
    echo "${file#"$src"/}:$line includes from unknown folder: $text"
    status=1
  elif [ -n "${rank[$from]+set}" ] && [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
    echo "${file#"$src"/}:$line points up from $from/ to $to/: $text"
    status=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$src" --include='*.h' --include='*.cpp')

[ $status -eq 0 ] && echo "layers: every include points down ($*)"
exit $status
