#!/bin/bash
# Unpacks the package into a stand-in of the IDE's folder and follows its
# INSTALL.txt there: every file it names is in the archive and every file of
# the archive is named; its inipatch and cfgstamp lines, run by the native
# builds of the same tools on a TOOLS.INI and the shipped configuration, do
# their work; the driver's registered path and the stamped folders lead to the
# package's files. The package's DLLs keep their export tables.
# Usage: tests/package/check_package.sh ZIP NATIVE_BIN_DIR [OBJDUMP]
#
# INSTALL.txt marks what is checked by the start of a line:
#   "  <TOP>\<path>"           a file of the archive (TOP: its one folder)
#   "  C:\Keil_v5\...><cmd>"   a command at a prompt in that folder
# Paths under C:\Keil_v5 stand for the IDE's folder.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
[ $# -ge 2 ] || { echo "usage: $0 ZIP NATIVE_BIN_DIR [OBJDUMP]" >&2; exit 2; }
zip="$(realpath "$1")"
bin="$2"
objdump="${3:-}"
KEIL='C:\Keil_v5'

errors=0
fail() {
  echo "FAIL: $*"
  errors=$((errors + 1))
}

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
keil="$tmp/Keil_v5"
arm="$keil/ARM"
mkdir -p "$arm"
# Step 1 of INSTALL.txt: the archive goes into the ARM folder.
if ! (cd "$arm" && cmake -E tar xf "$zip"); then
  echo "FAIL: cannot unpack $zip"
  exit 1
fi
tops=("$arm"/*)
if [ ${#tops[@]} -ne 1 ] || [ ! -d "${tops[0]}" ]; then
  echo "FAIL: the archive must hold one folder, it holds: ${tops[*]##*/}"
  exit 1
fi
top="${tops[0]##*/}"
install="$arm/$top/INSTALL.txt"
[ -f "$install" ] || { echo "FAIL: no $top/INSTALL.txt in the archive"; exit 1; }

# Windows editors show a text with bare LF ends as one line.
lines=$(wc -l <"$install")
crlf=$(grep -c $'\r$' "$install")
[ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "INSTALL.txt has $crlf CRLF ends in $lines lines"
mapfile -t text < <(tr -d '\r' <"$install")

# A path under the IDE's folder, as a path in the stand-in.
host_path() {
  local p="$1"
  if [ "${p:0:${#KEIL}+1}" = "$KEIL\\" ]; then
    p="$keil/${p:${#KEIL}+1}"
    printf '%s' "${p//\\//}"
  else
    printf '%s' "$p"
  fi
}

# Splits a command line into arguments as the Windows C runtime does:
# blanks separate outside double quotes, 2n backslashes before a quote give n
# and the quote opens or closes, 2n+1 give n and a literal quote; other
# backslashes are literal.
split_command() {
  local s="$1" i=0 n=${#1} c arg="" quoted=0 have=0 count
  ARGS=()
  while [ $i -lt $n ]; do
    c="${s:i:1}"
    if [ "$c" = '\' ]; then
      count=0
      while [ $i -lt $n ] && [ "${s:i:1}" = '\' ]; do count=$((count + 1)); i=$((i + 1)); done
      if [ $i -lt $n ] && [ "${s:i:1}" = '"' ]; then
        arg+="$(printf '%*s' $((count / 2)) '' | tr ' ' '\\')"
        if [ $((count % 2)) = 1 ]; then arg+='"'; i=$((i + 1)); fi
      else
        arg+="$(printf '%*s' $count '' | tr ' ' '\\')"
      fi
      have=1
    elif [ "$c" = '"' ]; then
      quoted=$((1 - quoted)); have=1; i=$((i + 1))
    elif [ $quoted = 0 ] && { [ "$c" = ' ' ] || [ "$c" = $'\t' ]; }; then
      [ $have = 1 ] && ARGS+=("$arg")
      arg=""; have=0; i=$((i + 1))
    else
      arg+="$c"; have=1; i=$((i + 1))
    fi
  done
  [ $have = 1 ] && ARGS+=("$arg")
}

# --- The files INSTALL.txt names and the archive's files.
file_line="^  ($top\\\\[^[:space:]]+)"
command_line='^  ([A-Za-z]:\\[^>]*)>(.+)$'
declare -A named=()
for line in "${text[@]}"; do
  [[ "$line" =~ $file_line ]] || continue
  path="${BASH_REMATCH[1]}"
  named["$arm/${path//\\//}"]=1
  [ -f "$arm/${path//\\//}" ] || fail "INSTALL.txt names $path, which is not in the archive"
done
[ ${#named[@]} -gt 0 ] || fail "INSTALL.txt names no file of the archive"
while IFS= read -r file; do
  [ -n "${named[$file]:-}" ] || fail "INSTALL.txt does not name ${file#"$arm"/}"
done < <(find "$arm" -type f)

# --- The commands, run in order on a TOOLS.INI as uVision ships it.
printf '%s\r\n' '[UV2]' 'ORGANIZATION=Acme' '[ARMADS]' "PATH=\"$KEIL\\ARM\\\"" \
  'TDRV0=BIN\UL2CM3.DLL("ULINK2/ME Cortex Debugger")' 'TDRV1=Segger\JL2CM3.dll("J-LINK / J-TRACE Cortex")' \
  'CPUDLL1=SARMCM3.DLL(TDRV0,TDRV1)' '[ARM]' 'PATH="C:\Keil_v5\ARM\"' >"$keil/TOOLS.INI"

tools_ini_has() {
  tr -d '\r' <"$keil/TOOLS.INI" | grep -qxF -- "$1"
}

inipatch_done='^(TDRV[0-9]+=(.*) (add|delete)) successful\.$'
driver_entry='^[^(]+\("[^"]+"\)$'
driver=""
commands=0
stamped=0
for line in "${text[@]}"; do
  [[ "$line" =~ $command_line ]] || continue
  commands=$((commands + 1))
  folder="$(host_path "${BASH_REMATCH[1]}")"
  split_command "${BASH_REMATCH[2]}"
  program="${ARGS[0],,}"
  program="${program%.exe}"
  if [ ! -f "$folder/$program.exe" ]; then
    fail "no $program.exe in the folder of the prompt: $line"
    continue
  fi
  args=()
  for a in "${ARGS[@]:1}"; do args+=("$(host_path "$a")"); done
  case "$program" in
    inipatch|cfgstamp) ;;
    *) continue ;; # needs TI's libraries and a probe
  esac
  out="$(cd "$folder" && "$bin/$program" "${args[@]}" 2>&1)"
  status=$?
  if [ $status != 0 ]; then
    fail "exit status $status of: $line"$'\n'"$out"
    continue
  fi
  if [ "$program" = inipatch ]; then
    if [[ "$out" =~ $inipatch_done ]]; then
      entry="${BASH_REMATCH[1]% *}"
      value="${BASH_REMATCH[2]}"
      if [ "${BASH_REMATCH[3]}" = add ]; then
        tools_ini_has "$entry" || fail "TOOLS.INI lacks $entry after: $line"
        # uVision's driver lines: the path, then the name it lists in quotes.
        [[ "$value" =~ $driver_entry ]] || fail "not a driver line of uVision: $entry"
        # uVision reads the driver's path from the ARM folder.
        driver="$arm/${value%%(*}"
        driver="${driver//\\//}"
        [ -f "$driver" ] || fail "the registered driver ${value%%(*} is not in the archive"
      else
        tools_ini_has "$entry" && fail "TOOLS.INI keeps $entry after: $line"
      fi
    else
      fail "inipatch did not register or remove a driver: $line"$'\n'"$out"
    fi
  else
    stamped=$((stamped + 1))
  fi
done
[ $commands -gt 0 ] || fail "INSTALL.txt shows no command"

# --- The configuration beside the registered driver, as cfgstamp left it.
config_value() {
  tr -d '\r\n' <"$config" | sed -n "s|.*<$1>\([^<]*\)</$1>.*|\1|p"
}
if [ -z "$driver" ]; then
  fail "no command of INSTALL.txt registers the driver"
elif [ $stamped = 0 ]; then
  fail "no command of INSTALL.txt runs cfgstamp"
else
  config="$(dirname "$driver")/Tarvex/TarvexConfig.xml"
  if [ ! -f "$config" ]; then
    fail "no Tarvex/TarvexConfig.xml beside the driver"
  else
    for element in TOOLKIT_DIR TOOLKIT_CONFIG_DIR TOOLKIT_FLASH_DIR; do
      dir="$(config_value $element)"
      [ -d "$dir" ] || fail "$element is \"$dir\", not a folder of the package"
    done
    config_dir="$(config_value TOOLKIT_CONFIG_DIR)"
    flash_dir="$(config_value TOOLKIT_FLASH_DIR)"
    mapfile -t devices < <(find "$config_dir/devices" -name '*.xml' 2>/dev/null)
    [ ${#devices[@]} -gt 0 ] || fail "no device file under TOOLKIT_CONFIG_DIR"
    # What the device files name, found through the stamped folders.
    for device in "${devices[@]}"; do
      refs=0
      while IFS= read -r ref; do
        refs=$((refs + 1))
        ref="${ref//\$TOOLKIT_CONFIG_DIR\$/$config_dir}"
        ref="${ref//\$TOOLKIT_FLASH_DIR\$/$flash_dir}"
        [ -f "$ref" ] || fail "${device##*/} names $ref, which the stamped folders do not hold"
      done < <(sed -n 's#.*<\(DebugSetting\|loader\)>\([^<]*\)</.*#\2#p' "$device")
      [ $refs -gt 0 ] || fail "${device##*/} names no debug setting or flash algorithm"
    done
  fi
fi

# --- The shipped DLLs keep their export tables.
if [ -n "$objdump" ]; then
  for dll in probedrv usblink; do
    cmake -DOBJDUMP="$objdump" -DDLL="$arm/$top/$dll.dll" \
      -DEXPECTED="$root/tests/exports/${dll}_exports.txt" \
      -P "$root/tests/exports/check_exports.cmake" || fail "export table of $dll.dll"
  done
fi

if [ $errors -gt 0 ]; then
  echo "package check: $errors failure(s) in $zip"
  exit 1
fi
echo "package check: ${#named[@]} files named and present, $commands commands followed, in $zip"
