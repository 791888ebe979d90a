# Sourced by the scripts that run Windows programs: use_wine WINE PREFIX
# makes WINE (the loader for the programs' width) and the Wine prefix
# PREFIX the ones to run under, quietly; without that Wine the script ends
# with 77, which CTest counts as skipped.
use_wine() {
  WINE=$1
  export WINEPREFIX=$2
  export WINEDEBUG=-all
  if [ ! -x "$WINE" ]; then
    echo "SKIP: no Wine at $WINE"
    exit 77
  fi
  # The first run creates the prefix itself, not the folder it lies in.
  mkdir -p "$(dirname "$WINEPREFIX")" || exit 1
}
