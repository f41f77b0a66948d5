::x <- 1...// dots
