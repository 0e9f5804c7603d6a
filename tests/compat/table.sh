#!/usr/bin/env bash
# table.sh FILE: the rows the compatibility suite wrote to FILE
# (TELVORA_COMPAT_TABLE) as a Markdown table, sorted by shape, origin
# behaviour and player.
set -euo pipefail
file=${1:?usage: table.sh FILE}
echo "| shape | origin | player | direct | proxied | same frames | playlists handed | |"
echo "|---|---|---|---|---|---|---|---|"
sort -t $'\t' -k1,1 -k2,2 -k3,3 "$file" | awk -F'\t' '{
  verdict = ($6 == "yes" && $8 == "") ? "pass" : "FAIL"
  missing = ($8 == "") ? "" : " (missing: " $8 ")"
  direct = substr($4, 1, 80); proxied = substr($5, 1, 80)
  gsub(/\|/, "/", direct); gsub(/\|/, "/", proxied)
  printf "| %s | %s | %s | %s | %s | %s | %s%s | %s |\n", $1, $2, $3, direct, proxied, $6, $7, missing, verdict
}'
