#!/usr/bin/env bash
# Fills a database made from velk_template with demonstration data:
# configuration tables, samples over five weeks ending now, refreshed
# aggregates and the older chunks compressed.
#
#   demo_data.sh <database>
#
# VELK_DEMO_ROWS  number of samples (default 2000000)
# VELK_PG_STATE, VELK_PG_PORT as for devserver.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
db=${1:?usage: demo_data.sh <database>}
rows=${VELK_DEMO_ROWS:-2000000}
[[ "$rows" =~ ^[0-9]+$ ]] || { echo "VELK_DEMO_ROWS must be a number" >&2; exit 2; }
# The two demonstration databases differ in their tag names and curves.
case "$db" in
  *simulation*) prefix=SIM; seed=0.25 ;;
  *) prefix=PLANT; seed=0.5 ;;
esac

run_sql() { "$here/devserver.sh" psql -q -v ON_ERROR_STOP=1 -d "$db" "$@"; }

echo "Filling $db with demonstration data ($rows samples)..."
run_sql -v rows="$rows" -v prefix="$prefix" -v seed="$seed" <<'SQL'
BEGIN;
SELECT setseed(:seed) \gset

INSERT INTO units (unit_id, unit_name, unit_name_zh, unit_symbol, unit_type, description) VALUES
 (1, 'degree Celsius', '摄氏度', '℃', 'temperature', '{"说明": "温度单位", "si": false}'),
 (2, 'megapascal', '兆帕', 'MPa', 'pressure', '{"说明": "压力单位", "si": true}'),
 (3, 'tonne per hour', '吨每小时', 't/h', 'flow', '{"说明": "质量流量", "si": false}'),
 (4, 'metre', '米', 'm', 'length', '{"说明": "液位高度", "si": true}'),
 (5, 'megawatt', '兆瓦', 'MW', 'power', '{"说明": "有功功率", "si": true}'),
 (6, 'ampere', '安培', 'A', 'current', '{"说明": "电流", "si": true}'),
 (7, 'kilovolt', '千伏', 'kV', 'voltage', '{"说明": "电压", "si": true}'),
 (8, 'revolutions per minute', '转每分', 'rpm', 'speed', '{"说明": "转速", "si": false}'),
 (9, 'millimetre per second', '毫米每秒', 'mm/s', 'vibration', '{"说明": "振动速度", "si": true}'),
 (10, 'percent', '百分比', '%', 'ratio', '{"说明": "阀门开度", "si": false}');

INSERT INTO metrics (metric_id, metric_name, metric_name_zh, unit_id, data_type, aggregation_method,
                     retention_policy, description)
SELECT m.id, m.name, m.zh, m.id, 'REAL', m.agg,
       jsonb_build_object('raw_days', 90, 'minutely_days', 180, 'hourly_days', 730),
       jsonb_build_object('说明', m.zh || '测量值', 'range', jsonb_build_array(m.lo, m.hi))
FROM (VALUES
 (1, 'temperature', '温度', 'AVG', 20, 560),
 (2, 'pressure', '压力', 'AVG', 0, 25),
 (3, 'flow', '流量', 'SUM', 0, 1200),
 (4, 'level', '液位', 'AVG', 0, 5),
 (5, 'power', '功率', 'AVG', 0, 660),
 (6, 'current', '电流', 'MAX', 0, 3000),
 (7, 'voltage', '电压', 'AVG', 0, 22),
 (8, 'speed', '转速', 'AVG', 0, 3000),
 (9, 'vibration', '振动', 'MAX', 0, 12),
 (10, 'valve_position', '阀位', 'LAST', 0, 100)
) AS m(id, name, zh, agg, lo, hi);

INSERT INTO sources (source_id, source_name, source_type, interval_msec, status, protocol, endpoint,
                     auth_config, conn_policy, description) VALUES
 (1, 'DCS-1', 'DCS', 1000, 'ACTIVE', 'OPC-UA', 'opc.tcp://10.0.1.10:4840',
  '{"mode": "anonymous"}', '{"retries": 3, "timeout_ms": 5000}', '{"说明": "一号机组分散控制系统"}'),
 (2, 'DCS-2', 'DCS', 1000, 'ACTIVE', 'OPC-UA', 'opc.tcp://10.0.1.11:4840',
  '{"mode": "anonymous"}', '{"retries": 3, "timeout_ms": 5000}', '{"说明": "二号机组分散控制系统"}'),
 (3, 'PLC-water', 'PLC', 2000, 'MAINTENANCE', 'MODBUS-TCP', '10.0.2.20:502',
  '{"unit_id": 1}', '{"retries": 5, "timeout_ms": 3000}', '{"说明": "化水车间PLC，检修中"}'),
 (4, 'gateway-mqtt', 'gateway', 5000, 'INACTIVE', 'MQTT', 'mqtt://10.0.3.5:1883/plant/#',
  '{"mode": "certificate"}', '{"qos": 1, "keepalive_s": 60}', '{"说明": "无线传感网关"}'),
 (5, 'ems-http', 'EMS', 60000, 'ERROR', 'HTTP', 'http://10.0.4.8/api/v1/points',
  '{"mode": "none"}', '{"retries": 2, "timeout_ms": 10000}', '{"说明": "能源管理系统接口，连接异常"}');

INSERT INTO tags (tag_id, tag_name, description, is_deleted, metric_id, positive_error, negative_error,
                  source_id, source_tagname)
SELECT i,
       format('%s.%s.%s.%s', :'prefix', a.code, m.metric_name, lpad(n::text, 3, '0')),
       jsonb_build_object('名称', a.zh || m.metric_name_zh || n || '号测点',
                          'en', a.en || ' ' || m.metric_name || ' #' || n,
                          'area', a.zh,
                          'alarm', jsonb_build_object('high', 0.9, 'low', 0.1)),
       i % 50 = 0,
       m.metric_id,
       round((0.5 + (i % 7) * 0.25)::numeric, 2)::double precision,
       round((0.5 + (i % 5) * 0.25)::numeric, 2)::double precision,
       (i - 1) % 5 + 1,
       format('ns=2;s=%s_%s_%s', a.code, upper(m.metric_name), n)
FROM generate_series(1, 300) AS i
CROSS JOIN LATERAL (SELECT (i - 1) % 6 AS area_no, ((i - 1) / 6) % 10 + 1 AS metric_no,
                           (i - 1) / 60 + 1 AS n) AS pick
JOIN (VALUES (0, 'BLR', '锅炉房', 'boiler house'), (1, 'TBN', '汽机房', 'turbine hall'),
             (2, 'WTR', '化水车间', 'water treatment'), (3, 'COL', '输煤系统', 'coal handling'),
             (4, 'ELC', '电气室', 'electrical room'), (5, 'CWP', '循环水泵房', 'circulating pump house'))
     AS a(no, code, zh, en) ON a.no = pick.area_no
JOIN metrics m ON m.metric_id = pick.metric_no;

-- Five weeks of samples ending now, every tag at the same instants.
INSERT INTO tsdata (time_stamp, tag_id, value, value_quality)
SELECT s.ts, t.tag_id,
       CASE WHEN random() < 0.01 THEN NULL
            ELSE (t.mid + t.amp * sin(2 * pi() * extract(epoch FROM s.ts) / 86400 + t.tag_id)
                  + t.amp * 0.1 * (random() - 0.5))::real END,
       CASE WHEN random() < 0.02 THEN 0::smallint
            WHEN random() < 0.01 THEN 192::smallint
            WHEN random() < 0.01 THEN NULL
            ELSE 256::smallint END
FROM (SELECT ceil(:rows / 300.0)::int AS per_tag) AS p
CROSS JOIN LATERAL (SELECT greatest(1, floor(35 * 86400.0 / per_tag))::int AS step_s) AS st
CROSS JOIN LATERAL generate_series(0, p.per_tag - 1) AS k
CROSS JOIN LATERAL (SELECT date_trunc('minute', now()) - (p.per_tag - 1 - k) * st.step_s * interval '1 second' AS ts) AS s
CROSS JOIN (SELECT tag_id, ((metric_id * 37) % 100 + 10)::float8 AS mid, ((metric_id * 13) % 20 + 2)::float8 AS amp
            FROM tags) AS t;
COMMIT;

-- Refreshes run outside a transaction block.
CALL refresh_continuous_aggregate('tsdata_minutely', NULL, NULL);
CALL refresh_continuous_aggregate('tsdata_hourly', NULL, NULL);
CALL refresh_continuous_aggregate('tsdata_daily', NULL, NULL);

-- Samples' chunks that ended more than two weeks ago are compressed (the
-- extension lists the aggregates' own chunks in the same view).
SELECT count(compress_chunk(format('%I.%I', chunk_schema, chunk_name)::regclass))
FROM timescaledb_information.chunks
WHERE hypertable_name = 'tsdata' AND range_end < now() - interval '14 days' \gset
ANALYZE;
SQL
run_sql -tAc "SELECT format('  %s samples in %s chunks (%s compressed), %s tags', \
  (SELECT count(*) FROM tsdata), count(*), count(*) FILTER (WHERE is_compressed), \
  (SELECT count(*) FROM tags)) FROM timescaledb_information.chunks"
