#!/bin/sh
# Makes the example firmware file he3-module-example.bxf beside this script
# (or the file named by the first argument), so that the command renews the
# file the README's Burnix line flashes from whatever folder it is run in:
# the information texts a firmware image carries at its start, each ended by
# a zero byte, then 8 KiB of filler standing in for the code, as Intel HEX
# records written by objcopy (binutils). The result flashes into the CAN
# library stand-in's simulated helium-3 module; it is no firmware for a real
# module.
set -eu
out="${1:-$(dirname "$0")/he3-module-example.bxf}"
image=$(mktemp)
hex=$(mktemp)
trap 'rm -f "$image" "$hex"' EXIT
{
  printf 'Module name:He3 Module\0Revision:1.08\0Serial Number:0001\0'
  printf 'CPU min rev:A\0CPU max rev:C\0'
  printf 'Analog board min rev:KH3-1001 B2\0Analog board max rev:KH3-1001 Z9\0'
  head -c 8192 /dev/zero | tr '\0' '\125'
} > "$image"
objcopy -I binary -O ihex "$image" "$hex"
{
  printf 'Example firmware for the simulated helium-3 CAN module; not for a real module.\r\n'
  printf 'Made by docs/examples/firmware/make-example-firmware.sh.\r\n'
  printf '[Data]\r\n'
  cat "$hex"
} > "$out"
