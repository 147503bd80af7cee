#!/usr/bin/env bash
# Writes a private unixODBC configuration for a demo folder: the data source
# qorvu on the stand-in driver, with the demo's qorvu.db and pandel.db.
#   write_demo_config.sh DEMO_FOLDER BUILD_FOLDER
# Source-friendly output: the ODBC variables to export, one line.
set -euo pipefail
demo=$1
build=$2
mkdir -p "$demo/odbc"
cat > "$demo/odbc/odbcinst.ini" <<INI
[QorvuStandinDriver]
Description=Qorvu stand-in courier database
Driver=$build/testing/odbc/libqorvu_standin_odbc.so
Threading=0
INI
cat > "$demo/odbc/odbc.ini" <<INI
[qorvu]
Driver=QorvuStandinDriver
Description=demo courier database
Database=$demo/qorvu.db
Pandel=$demo/pandel.db
StatementLog=$demo/statements.log
INI
echo "export ODBCSYSINI='$demo/odbc' ODBCINSTINI=odbcinst.ini ODBCINI='$demo/odbc/odbc.ini'"
