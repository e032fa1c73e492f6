module gocompanion

go 1.19
