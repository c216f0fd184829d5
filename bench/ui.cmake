# The UI-hierarchy parsers against python3's xml.etree.ElementTree on the same dump.
zuv_add_bench(ui_bench SOURCES ui_bench.cpp LIBS zuv_android)
