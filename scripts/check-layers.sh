#!/usr/bin/env bash
# Each folder of src includes project headers only from itself and the layers
# below it: text < platform < listing < control < commands, transfer < app.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
  [text]="text"
  [platform]="platform text"
  [listing]="listing platform text"
  [control]="control transfer platform text"
  [transfer]="transfer control listing platform text"
  [commands]="commands control transfer listing platform text"
  [app]="app commands control transfer listing platform text"
)
status=0
for layer in "${!allowed[@]}"; do
  [[ -d src/$layer ]] || continue
  while IFS= read -r hit; do
    used=${hit#*#include \"}
    used=${used%%/*}
    if [[ " ${allowed[$layer]} " != *" $used "* ]]; then
      echo "$hit" >&2
      status=1
    fi
  done < <(grep -rnE '#include "[a-z_]+/' "src/$layer" --include='*.cpp' --include='*.h' || true)
done
if [[ $status -ne 0 ]]; then
  echo "includes from a layer above (listed above)" >&2
  exit 1
fi
echo "every layer includes only from below"
