// Includes itself until the stack runs out.
include("again.nut");
