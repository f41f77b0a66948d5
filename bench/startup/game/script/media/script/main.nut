// An empty game: its first frame asks the program to close, so the time from
// exec to exit is the start-up to the first script frame (and the close).
SQApp("startup").exit()
Suspend()
