#pragma once
// Writing one SampleArray into tsdata by COPY.
#include "sample_array.h"

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

namespace pack_loader {

// Sends the samples in COPY batches of batch_size rows inside one transaction
// block, then compresses the chunks ending at or before the first sample.
// Returns the BatchInsertResult (total_inserted, insert_time_ms,
// batches_processed, avg_batch_size). Throws when the connection has a
// transaction open; any failure of the insert rolls every batch back, prints
// "    插入发生错误: <text>" and is rethrown, leaving the connection idle and
// usable. A batch_size below 1 counts as 1.
nlohmann::ordered_json batch_insert_tsdata_optimized(PGconn* conn, const SampleArray& data,
                                                     int batch_size = 50000);

// The older form, with the same parameters and result: no transaction, so
// every batch's COPY is stored on its own and a failure is thrown at once
// (without a line) leaving the earlier batches stored. Rows are rendered one
// by one as local wall-clock times with their UTC offset and shortest
// round-trip values. A compression failure is printed ("    压缩过程出现错误: "
// for the chunk query, "    压缩警告: " otherwise) and the result returned.
nlohmann::ordered_json batch_insert_tsdata(PGconn* conn, const SampleArray& data, int batch_size = 50000);

}  // namespace pack_loader
