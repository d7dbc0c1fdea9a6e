#!/usr/bin/env bash
# Which styles each common reader reads: builds the table program in a
# Release tree and writes docs/readers.md.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVQR_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target vqr_reader_table >/dev/null
{
  echo "# Which readers read which styles"
  echo
  echo "Made by \`bash scripts/reader-table.sh\` (bench/reader_table.cpp): each style drawn by"
  echo "\`qr_make\` with the default colours at module size 10, read by our decoder"
  echo "(\`qr_decode_from_memory\`), zxing-cpp 1.4 (QR only, try-harder) and ZBar 0.23."
  echo "\`vqr check\` warns about the finder pairs that zxing-cpp 1.4 refuses."
  echo
  build-bench/bench/vqr_reader_table
} > docs/readers.md.tmp
mv docs/readers.md.tmp docs/readers.md
echo "reader-table: wrote docs/readers.md"
