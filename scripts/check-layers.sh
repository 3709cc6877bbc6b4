#!/usr/bin/env bash
# Each folder of src includes project headers only from itself and the layers
# below it, in one strict order:
#   text < platform < listing < control < transfer < commands < app
set -euo pipefail
cd "$(dirname "$0")/.."
order=(text platform listing control transfer commands app)
status=0
for ((i = 0; i < ${#order[@]}; i++)); do
  layer=${order[i]}
  allowed=" ${order[*]:0:i+1} "
  [[ -d src/$layer ]] || continue
  while IFS= read -r hit; do
    used=${hit#*#include \"}
    used=${used%%/*}
    if [[ $allowed != *" $used "* ]]; then
      echo "$hit" >&2
      status=1
    fi
  done < <(grep -rnE '#include "[a-z_]+/' "src/$layer" --include='*.cpp' --include='*.h' || true)
done
# Every folder of src must have its place in the order.
for dir in src/*/; do
  dir=${dir%/}
  if [[ " ${order[*]} " != *" ${dir#src/} "* ]]; then
    echo "$dir has no place in the layer order" >&2
    status=1
  fi
done
if [[ $status -ne 0 ]]; then
  echo "includes from a layer above (listed above)" >&2
  exit 1
fi
echo "every layer includes only from below"
