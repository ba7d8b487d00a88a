// One step of the configuration benchmark per process, so that the peak
// memory run.sh measures around it is the step's own:
//
//   bench_config export <database> <folder>    the whole export of the database
//   bench_config validate <package>            the quick validation
//   bench_config import <database> <package>   the complete import into the database
//   bench_config import-json <database> <doc>  the import of a configuration document alone
//
// Prints "key<TAB>value" lines for run.sh: "package", "records" (configuration
// records the step handled or counted), "status", and "failed" with the
// step's message when it failed (exit status 1). The engines' own console
// lines are dropped. Connection from libpq's environment (PGHOST, PGPORT,
// PGUSER, PGPASSFILE).
#include "complete_import.h"
#include "config_import.h"
#include "pack_writer.h"
#include "validation.h"

#include "base_kit/console.h"
#include "base_kit/pq_util.h"
#include "base_kit/py_text.h"

#include <cstdio>
#include <cstring>
#include <streambuf>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

class Discard : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void put(const char* key, const std::string& value) {
    std::printf("%s\t%s\n", key, base_kit::shown_text(value).c_str());
}

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

int failed(const std::string& message) {
    put("failed", message);
    return 1;
}

int export_step(const std::string& database, const std::string& folder) {
    auto conn = base_kit::connect({{"dbname", database}});
    auto bounds = base_kit::exec(conn.get(), "SELECT min(time_stamp), max(time_stamp) + interval '1 microsecond' FROM tsdata");
    if (PQgetisnull(bounds.get(), 0, 0)) return failed("no samples in " + database);
    const auto start = base_kit::parse_timestamp(PQgetvalue(bounds.get(), 0, 0));
    const auto end = base_kit::parse_timestamp(PQgetvalue(bounds.get(), 0, 1));
    const Json summary = pack_writer::export_velk_optimized(conn.get(), start, end, folder, std::string("bench"));
    if (summary.value("status", "") != "success") return failed(text_of(summary.value("message", Json("?"))));
    put("package", summary["final_zip_path"].get<std::string>());
    put("records", text_of(summary["config_export"]["total_records"]));
    return 0;
}

int validate_step(const std::string& package) {
    const Json result = pack_loader::validate_export_package(package, false);
    const Json& config = result["config_data"];
    put("status", text_of(result["overall_status"]));
    put("records", text_of(config["total_records"]));
    std::string errors;
    for (const Json& e : config["errors"]) errors += (errors.empty() ? "" : "; ") + text_of(e);
    return errors.empty() ? 0 : failed(errors);
}

// The configuration summary's own verdict: a failed table carries its error.
int config_outcome(const Json& config) {
    if (!config.is_object()) return failed("no configuration imported");
    put("records", text_of(config.value("total_records", Json(0))));
    const Json tables = config.value("failed_tables", Json::array());
    if (tables.empty()) return 0;
    return failed(text_of(tables[0].value("table_name", Json())) + ": " + text_of(tables[0].value("error", Json())));
}

int import_step(const std::string& database, const std::string& package) {
    auto conn = base_kit::connect({{"dbname", database}});
    const Json summary = pack_loader::import_complete_velk(conn.get(), package);
    put("status", text_of(summary["status"]));
    if (summary["status"] != "success") {
        if (summary["config_import"].is_object()) put("records", text_of(summary["config_import"].value("total_records", Json(0))));
        return failed(text_of(summary.value("error", Json("?"))));
    }
    return config_outcome(summary["config_import"]);
}

int import_json_step(const std::string& database, const std::string& document) {
    auto conn = base_kit::connect({{"dbname", database}});
    const Json summary = pack_loader::import_config_only(conn.get(), document);
    put("status", text_of(summary.value("status", Json("?"))));
    if (summary.value("status", "") != "success") {
        if (summary.contains("total_records")) put("records", text_of(summary["total_records"]));
        return failed(text_of(summary.value("error", Json("?"))));
    }
    return config_outcome(summary);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string step = argc > 1 ? argv[1] : "";
    if (!((argc == 4 && (step == "export" || step == "import" || step == "import-json")) ||
          (argc == 3 && step == "validate"))) {
        std::fprintf(stderr, "usage: bench_config export|import|import-json <database> <path> | validate <package>\n");
        return 2;
    }
    Discard discard;
    base_kit::ConsoleCapture quiet(discard);
    try {
        if (step == "export") return export_step(argv[2], argv[3]);
        if (step == "validate") return validate_step(argv[2]);
        if (step == "import") return import_step(argv[2], argv[3]);
        return import_json_step(argv[2], argv[3]);
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}
