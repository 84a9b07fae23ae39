# Writes OUT, the source that holds the time the program was built (UTC) as a date the
# scanner reads. SOURCE_DATE_EPOCH, when set, gives that time instead (reproducible builds).
string(TIMESTAMP built "%d-%b-%Y/%H:%M:%S+0:00" UTC)
file(WRITE ${OUT} "// Generated at build time.\nextern const char VantuBuildTime[];\nconst char VantuBuildTime[] = \"${built}\";\n")
