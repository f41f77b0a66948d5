class Range {
  function _nexti(prev) {
  }
}
foreach (v in Range(5, 7, 1)) print("bs(min int)", as-1(2b47483647 - 1))
  foreach (k, v in BadIter()) print("never\n")