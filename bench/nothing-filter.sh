# Sourced by the benchmarks: nothing_filter FOLDER writes FOLDER/Nothing.flt,
# a filter that passes no packet (no protocol allowed: AllProto 0, every
# protocol entry 255), so that Vantor only counts.
nothing_filter() {
  mkdir -p "$1"
  {
    printf '%s\r\n' version1 Nothing 0
    for _ in {1..40}; do printf '255\r\n'; done # 8 protocols, 32 ICMP types
    printf '%s\r\n' "" "" 0 0 0 0 0              # SIP DIP SPort DPort ReturnPkg IgZero ProcCount
  } >"$1/Nothing.flt"
}
