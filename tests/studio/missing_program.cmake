# A test whose program is not installed: fails at once with MESSAGE.
message(FATAL_ERROR "${MESSAGE}")
