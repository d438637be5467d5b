#!/bin/bash
# Unpacks the package into a stand-in of the IDE's folder (C:\Keil_v5 in a wine
# prefix of its own) and follows its INSTALL.txt there under wine64. The
# kernel here runs no 32-bit programs, so the x86-64 builds of the archive's
# programs take the place of its i686 ones once the archive's own files have
# been checked:
#  - every file INSTALL.txt names is in the archive and every file is named;
#    the bench is not in it; the licence notices are;
#  - the archive's version is in its name, in INSTALL.txt and in the version
#    resource of every program; the programs are i686; the DLLs keep their
#    export tables;
#  - INSTALL's commands run as typed at the prompt (a batch file in the
#    prompt's folder, run by wine's cmd): inipatch registers and removes the
#    driver, changing only its own lines of a TOOLS.INI with blank lines and no
#    last line break, and ending it with one; cfgstamp stamps folders that
#    hold the device files and flash algorithms those name; fwflip and
#    probehost, without TI's libraries, name the missing library and where
#    Windows looked for it, and end on their own (no message box waits);
#  - cfgstamp's failures say why, end with a status other than 0 and leave the
#    configuration as it was; a run with one folder changes only that one.
# Usage: tests/package/check_package.sh ZIP WIN64_BIN_DIR [OBJDUMP]
#
# INSTALL.txt marks what is checked by the start of a line:
#   "  <TOP>\<path>"           a file of the archive (TOP: its one folder)
#   "  C:\Keil_v5\...><cmd>"   a command at a prompt in that folder
# Paths under C:\Keil_v5 stand for the IDE's folder.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
[ $# -ge 2 ] || { echo "usage: $0 ZIP WIN64_BIN_DIR [OBJDUMP]" >&2; exit 2; }
zip="$(realpath "$1")"
win64_bin="$(realpath "$2")"
objdump="${3:-}"
KEIL='C:\Keil_v5'
WINE=/usr/lib/wine/wine64
# A program that waits for a click on a box never ends: it fails here.
STEP_SECONDS=120

errors=0
fail() {
  echo "FAIL: $*"
  errors=$((errors + 1))
}

tmp="$(mktemp -d)"
export WINEPREFIX="$tmp/wine" WINEDEBUG=-all
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
if ! sh "$root/cmake/wine-prefix-setup.sh" "$WINEPREFIX" >/dev/null 2>&1; then
  echo "FAIL: cannot prepare a wine prefix in $WINEPREFIX"
  exit 1
fi
keil="$WINEPREFIX/drive_c/Keil_v5"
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
pkg="$arm/$top"
install="$pkg/INSTALL.txt"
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

# Runs a command line as typed at a prompt in `folder` (a path in the
# stand-in): OUT gets what it printed (without CR), STATUS its exit status.
run_at_prompt() {
  local folder="$1" line="$2"
  printf '@echo off\r\n%s\r\nexit /b %%errorlevel%%\r\n' "$line" >"$folder/check_step.bat"
  (cd "$folder" && timeout -k 10 "$STEP_SECONDS" "$WINE" cmd /c check_step.bat \
     </dev/null >"$tmp/step.out" 2>&1)
  STATUS=$?
  OUT="$(tr -d '\r' <"$tmp/step.out")"
  rm -f "$folder/check_step.bat"
  if [ "$STATUS" = 124 ] || [ "$STATUS" = 137 ]; then
    /usr/lib/wine/wineserver -k 2>/dev/null
    fail "still running after ${STEP_SECONDS} s (waiting for a click?): $line"
  fi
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
mapfile -t bench < <(find "$pkg" -iname 'probesim*')
[ ${#bench[@]} = 0 ] || fail "the bench is in the archive: ${bench[*]#"$arm"/}"

# --- The licence notices of what is linked in.
for notice in "mingw-w64-runtime.txt:winpthreads" "gcc-runtime.txt:GCC RUNTIME LIBRARY EXCEPTION" \
              "tinyxml2.txt:tinyxml2"; do
  file="$pkg/licences/${notice%%:*}"
  grep -q "${notice#*:}" "$file" 2>/dev/null || fail "licences/${notice%%:*} lacks \"${notice#*:}\""
done

# --- The version: the archive's name, INSTALL.txt and every program.
version_pattern='-([0-9]+(\.[0-9]+)+)-win32\.zip$'
version=""
if [[ "${zip##*/}" =~ $version_pattern ]]; then
  version="${BASH_REMATCH[1]}"
  grep -qiF "version $version" <(printf '%s\n' "${text[@]:0:3}") ||
    fail "INSTALL.txt does not begin with the version $version"
else
  fail "the archive's name ${zip##*/} carries no version"
fi
mapfile -t programs < <(find "$pkg" -maxdepth 1 -type f \( -iname '*.exe' -o -iname '*.dll' \))
[ ${#programs[@]} -gt 0 ] || fail "no program in the archive"
for program in "${programs[@]}"; do
  name="${program##*/}"
  # The version resource's texts are UTF-16: "PackageVersion" then its value.
  value="$(strings -el "$program" | grep -A1 -x PackageVersion | sed -n 2p)"
  [ -n "$version" ] && [ "$value" != "$version" ] &&
    fail "$name carries the package version \"$value\", not $version"
  if [ -n "$objdump" ]; then
    "$objdump" -f "$program" | grep -q 'file format pei-i386' || fail "$name is not an i686 program"
  fi
done

# --- The shipped DLLs keep their export tables.
if [ -n "$objdump" ]; then
  for dll in probedrv usblink; do
    cmake -DOBJDUMP="$objdump" -DDLL="$pkg/$dll.dll" \
      -DEXPECTED="$root/tests/exports/${dll}_exports.txt" \
      -P "$root/tests/exports/check_exports.cmake" >/dev/null || fail "export table of $dll.dll"
  done
fi

# --- From here on the x86-64 twins run in the archive's place.
for program in "${programs[@]}"; do
  name="${program##*/}"
  if [ -f "$win64_bin/$name" ]; then
    cp "$win64_bin/$name" "$program"
  else
    fail "no x86-64 build of $name in $win64_bin"
  fi
done

# --- TOOLS.INI as uVision ships it, with blank lines and no last line break.
ini_head() {
  printf '%s\r\n' '; uVision tools' '' '[UV2]' 'ORGANIZATION=Acme' '' '[ARMADS]' \
    "PATH=\"$KEIL\\ARM\\\"" 'TDRV0=BIN\UL2CM3.DLL("ULINK2/ME Cortex Debugger")' \
    'TDRV1=Segger\JL2CM3.dll("J-LINK / J-TRACE Cortex")'
}
arm_path="PATH=\"$KEIL\\ARM\\\""
{ ini_head; printf '%s\r\n' 'CPUDLL1=SARMCM3.DLL(TDRV0,TDRV1)' '' '[ARM]'; printf '%s' "$arm_path"; } \
  >"$keil/TOOLS.INI"
# What inipatch must leave: its key and CPUDLL1's list changed, every other
# line byte for byte, the file ending with a line break.
expected_ini() { # KEY LINE-OR-EMPTY
  ini_head
  printf '%s\r\n' "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV1,$1)"
  if [ -n "$2" ]; then printf '%s\r\n' "$1=$2"; fi
  printf '%s\r\n' '' '[ARM]' "$arm_path"
}

# --- The commands, in order.
inipatch_done='^(TDRV[0-9]+)=(.*) (add|delete) successful\.$'
driver_entry='^[^(]+\("[^"]+"\)$'
driver=""
commands=0
stamped=0
for line in "${text[@]}"; do
  [[ "$line" =~ $command_line ]] || continue
  commands=$((commands + 1))
  prompt="${BASH_REMATCH[1]}"
  typed="${BASH_REMATCH[2]}"
  folder="$(host_path "$prompt")"
  program="${typed%% *}"
  program="${program,,}"
  program="${program%.exe}"
  if [ ! -f "$folder/$program.exe" ]; then
    fail "no $program.exe in the folder of the prompt: $line"
    continue
  fi
  run_at_prompt "$folder" "$typed"
  case "$program" in
    inipatch)
      if [ "$STATUS" != 0 ] || ! [[ "$OUT" =~ $inipatch_done ]]; then
        fail "inipatch did not register or remove a driver (status $STATUS): $line"$'\n'"$OUT"
        continue
      fi
      key="${BASH_REMATCH[1]}"
      value="${BASH_REMATCH[2]}"
      if [ "${BASH_REMATCH[3]}" = add ]; then
        cmp -s "$keil/TOOLS.INI" <(expected_ini "$key" "$value") ||
          fail "TOOLS.INI after the add is not the one given with $key=$value added:"$'\n'"$(cat -A "$keil/TOOLS.INI")"
        # uVision's driver lines: the path, then the name it lists in quotes.
        [[ "$value" =~ $driver_entry ]] || fail "not a driver line of uVision: $key=$value"
        # uVision reads the driver's path from the ARM folder.
        driver="$arm/${value%%(*}"
        driver="${driver//\\//}"
        [ -f "$driver" ] || fail "the registered driver ${value%%(*} is not in the archive"
      else
        cmp -s "$keil/TOOLS.INI" <(expected_ini "$key" "") ||
          fail "TOOLS.INI after the delete is not the one given with only $key gone:"$'\n'"$(cat -A "$keil/TOOLS.INI")"
      fi
      ;;
    cfgstamp)
      if [ "$STATUS" != 0 ] || [ -n "$OUT" ]; then
        fail "cfgstamp failed (status $STATUS): $line"$'\n'"$OUT"
      else
        stamped=$((stamped + 1))
      fi
      ;;
    fwflip)
      # Without TI's DFU library: its name and where Windows looked for it.
      [ "$STATUS" = 10 ] || fail "fwflip without lmdfuqx.dll ended with status $STATUS: $line"
      grep -qF "lmdfuqx.dll was not found in $prompt, " <<<"$OUT" ||
        fail "fwflip does not say where it looked for lmdfuqx.dll:"$'\n'"$OUT"
      ;;
    probehost)
      # Without TI's USB library no connection: the driver's message in the
      # console, naming the library and the driver's folder it looked in.
      [ "$STATUS" = 3 ] || fail "probehost without lmusbdll.dll ended with status $STATUS: $line"$'\n'"$OUT"
      grep -qF "usblink.dll needs lmusbdll.dll, which Windows did not find in $prompt" <<<"$OUT" ||
        fail "probehost does not show the driver's message naming lmusbdll.dll:"$'\n'"$OUT"
      ;;
    *)
      fail "INSTALL.txt runs $program, which this check does not know: $line"
      ;;
  esac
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
      dir="$(host_path "$(config_value $element)")"
      [ -d "$dir" ] || fail "$element is \"$(config_value $element)\", not a folder of the package"
    done
    config_dir="$(host_path "$(config_value TOOLKIT_CONFIG_DIR)")"
    flash_dir="$(host_path "$(config_value TOOLKIT_FLASH_DIR)")"
    mapfile -t devices < <(find "$config_dir/devices" -name '*.xml' 2>/dev/null)
    [ ${#devices[@]} -gt 0 ] || fail "no device file under TOOLKIT_CONFIG_DIR"
    # What the device files name, found through the stamped folders.
    for device in "${devices[@]}"; do
      refs=0
      while IFS= read -r ref; do
        refs=$((refs + 1))
        ref="${ref//\$TOOLKIT_CONFIG_DIR\$/$(config_value TOOLKIT_CONFIG_DIR)}"
        ref="${ref//\$TOOLKIT_FLASH_DIR\$/$(config_value TOOLKIT_FLASH_DIR)}"
        ref="$(host_path "$ref")"
        [ -f "$ref" ] || fail "${device##*/} names $ref, which the stamped folders do not hold"
      done < <(sed -n 's#.*<\(DebugSetting\|loader\)>\([^<]*\)</.*#\2#p' "$device")
      [ $refs -gt 0 ] || fail "${device##*/} names no debug setting or flash algorithm"
    done

    # --- cfgstamp's failures: a reason, a status other than 0, the file as it was.
    win_config="$KEIL\\ARM\\$top\\Tarvex\\TarvexConfig.xml"
    kit="$KEIL\\ARM\\$top\\toolkit"
    printf '<GlobalConfig><TOOLKIT_DIR>notset</GlobalConfig>\r\n' >"$pkg/Tarvex/broken.xml"
    cp "$config" "$tmp/stamped.xml"
    while IFS='|' read -r status reason command; do
      run_at_prompt "$pkg" "$command"
      [ "$STATUS" = "$status" ] || fail "status $STATUS, not $status, of: $command"$'\n'"$OUT"
      grep -qF "cfgstamp: $reason" <<<"$OUT" || fail "no \"cfgstamp: $reason\" from: $command"$'\n'"$OUT"
      cmp -s "$config" "$tmp/stamped.xml" || fail "the configuration changed after: $command"
    done <<EOF
2|no configuration file given|cfgstamp.exe
2|unknown option|cfgstamp.exe -g $win_config --kits $kit
2|nothing to write|cfgstamp.exe -g $win_config
1|no folder $KEIL\\nowhere (given with -f for TOOLKIT_FLASH_DIR)|cfgstamp.exe -g $win_config -k $kit -f $KEIL\\nowhere
1|cannot read $KEIL\\missing.xml: |cfgstamp.exe -g $KEIL\\missing.xml -k $kit
1|$KEIL\\ARM\\$top\\Tarvex\\broken.xml is not well-formed XML|cfgstamp.exe -g $KEIL\\ARM\\$top\\Tarvex\\broken.xml -k $kit
EOF
    rm -f "$pkg/Tarvex/broken.xml"
    # One folder given: that one changes, the other two stay.
    before_kit="$(config_value TOOLKIT_DIR)"
    before_flash="$(config_value TOOLKIT_FLASH_DIR)"
    run_at_prompt "$pkg" "cfgstamp.exe -g $win_config -c $kit\\config\\devices"
    [ "$STATUS" = 0 ] || fail "cfgstamp with -c alone failed (status $STATUS):"$'\n'"$OUT"
    [ "$(config_value TOOLKIT_CONFIG_DIR)" = "$kit\\config\\devices" ] ||
      fail "cfgstamp -c did not write TOOLKIT_CONFIG_DIR"
    [ "$(config_value TOOLKIT_DIR)" = "$before_kit" ] &&
      [ "$(config_value TOOLKIT_FLASH_DIR)" = "$before_flash" ] ||
      fail "cfgstamp -c changed the other folders"
  fi
fi

if [ $errors -gt 0 ]; then
  echo "package check: $errors failure(s) in $zip"
  exit 1
fi
echo "package check: ${#named[@]} files named and present, $commands commands followed" \
     "under wine64, in $zip"
