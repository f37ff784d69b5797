#!/usr/bin/env bash
# Installs every Debian package the server, its tests and benchmarks need.
# Idempotent: does nothing when everything is already installed.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # the linker of the builds (cmake/DkBuildSpeed.cmake)
  lld
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # database access: driver manager, SQLite and PostgreSQL drivers, a PostgreSQL
  # server for the data-source tests
  unixodbc unixodbc-dev libsqliteodbc libsqlite3-dev odbc-postgresql postgresql
  # the sqlite3 program: the online backup the README describes, which the
  # integration tests run beside the server
  sqlite3
  # transport encryption library
  libssl-dev
  # service manager notifications
  libsystemd-dev
  # text extraction: compound files, property sets and zip archives
  libgsf-1-dev
  # the document filters: mail and news messages, and the text of PDF files
  # through Poppler's own API (its headers)
  libgmime-3.0-dev libpoppler-private-dev
  # compression; the CRC-32 of stored files and transfers
  zlib1g-dev libisal-dev
  # the full-text index
  libxapian-dev
  # the modern password form (argon2id) and e-mail notices over SMTP
  libsodium-dev libcurl4-openssl-dev
  # recognition of scanned images: the OCR engine with its Russian and English
  # data, the image library and the PDF page renderer; the engine's
  # command-line tool for the recognition benchmark's baseline
  libtesseract-dev tesseract-ocr tesseract-ocr-rus tesseract-ocr-eng tesseract-ocr-osd libleptonica-dev libpoppler-cpp-dev
  # the recognition tests draw their scans from known text with a real font
  libfreetype-dev fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
