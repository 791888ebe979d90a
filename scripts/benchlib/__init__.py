"""The benchmark harness behind scripts/bench: Tolvane side by side with its
yardsticks on Linux and, under Wine, the 32-bit Tolvane.exe."""
