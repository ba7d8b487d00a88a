-- A plant's configuration in a database fresh from velk_template: 40 units,
-- 400 metrics, 300 sources, :tags tags named like U07.FIC-000123.PV, and a
-- thousand samples of the first hundred tags, so that the package has a
-- sample file. Run with psql -v tags=N.
BEGIN;

INSERT INTO units (unit_id, unit_name, unit_name_zh, unit_symbol, unit_type, description, created_at, updated_at)
SELECT i, 'unit ' || u.symbol, '单位' || u.symbol, u.symbol,
       (ARRAY['temperature', 'pressure', 'flow', 'level', 'power', 'electric', 'speed', 'vibration',
              'analysis', 'other'])[i % 10 + 1],
       jsonb_build_object('说明', '工程单位 ' || u.symbol, 'si', i % 3 = 0, 'decimals', i % 4),
       timestamptz '2021-03-01 08:00:00+08' + i * interval '1 hour',
       timestamptz '2024-11-11 11:11:11.111111+08' + i * interval '1 minute'
FROM unnest(ARRAY['℃', 'MPa', 'kPa', 'm³/h', 't/h', 'kg/h', 'm', 'mm', '%', 'MW', 'kW', 'A', 'kV', 'V',
                  'rpm', 'mm/s', 'μm', 'pH', 'mg/L', 'μS/cm', 'Nm³/h', 'L/min', 'bar', 'Pa', 'K', 'Hz',
                  'kWh', 'MWh', 'g/s', 'ppm', '%LEL', 'NTU', 'kg', 't', 's', 'min', 'h', '°', 'm/s', 'dB'])
     WITH ORDINALITY AS u(symbol, i);

INSERT INTO metrics (metric_id, metric_name, metric_name_zh, unit_id, data_type, aggregation_method,
                     retention_policy, description, created_at, updated_at)
SELECT i, format('%s_%s', k.name, i), k.zh || i, (i - 1) % 40 + 1,
       (ARRAY['REAL', 'REAL', 'REAL', 'INT', 'BOOL'])[i % 5 + 1],
       (ARRAY['AVG', 'SUM', 'MAX', 'MIN', 'LAST'])[i % 5 + 1],
       jsonb_build_object('raw_days', 90 + i % 7, 'minutely_days', 180, 'hourly_days', 730),
       jsonb_build_object('说明', k.zh || '测量值', 'range', jsonb_build_array(0, 10 * i)),
       timestamptz '2021-03-02 08:00:00+08' + i * interval '17 minutes',
       timestamptz '2024-12-01 00:00:00.5+08' + i * interval '3 seconds'
FROM generate_series(1, 400) i,
     LATERAL (SELECT (ARRAY['flow', 'temperature', 'pressure', 'level', 'analysis'])[i % 5 + 1] AS name,
                     (ARRAY['流量', '温度', '压力', '液位', '分析'])[i % 5 + 1] AS zh) k;

INSERT INTO sources (source_id, source_name, source_type, interval_msec, status, protocol, endpoint,
                     auth_config, conn_policy, description, created_at, updated_at)
SELECT i, format('%s-%s', t.kind, lpad(i::text, 3, '0')), t.kind,
       (ARRAY[500, 1000, 2000, 5000])[i % 4 + 1],
       (enum_range(NULL::status_enum))[i % 4 + 1],
       (enum_range(NULL::protocol_enum))[i % 4 + 1],
       CASE i % 4 WHEN 0 THEN format('opc.tcp://10.0.%s.%s:4840', i / 250, i % 250 + 1)
                  WHEN 1 THEN format('10.1.%s.%s:502', i / 250, i % 250 + 1)
                  WHEN 2 THEN format('mqtt://10.2.%s.%s:1883/plant/#', i / 250, i % 250 + 1)
                  ELSE format('http://10.3.%s.%s/api/v1/points', i / 250, i % 250 + 1) END,
       jsonb_build_object('mode', (ARRAY['anonymous', 'certificate', 'password'])[i % 3 + 1]),
       jsonb_build_object('retries', 3 + i % 3, 'timeout_ms', 5000),
       jsonb_build_object('说明', format('%s号采集站', i), 'rack', i % 12),
       timestamptz '2021-04-01 08:00:00+08' + i * interval '1 day',
       timestamptz '2025-01-01 00:00:00+08' + i * interval '1.25 seconds'
FROM generate_series(1, 300) i,
     LATERAL (SELECT (ARRAY['DCS', 'PLC', 'gateway', 'EMS'])[i % 4 + 1] AS kind) t;

-- Loops of eight kinds over 40 units; every 97th tag deleted, every 211th
-- without a description, every 13th without error bands.
INSERT INTO tags (tag_id, tag_name, description, is_deleted, metric_id, positive_error, negative_error,
                  source_id, source_tagname, created_at, updated_at)
SELECT i, format('U%s.%s.%s', lpad(((i - 1) % 40 + 1)::text, 2, '0'), l.loop, l.suffix),
       CASE WHEN i % 211 = 0 THEN NULL
            ELSE jsonb_build_object('区域', (ARRAY['一车间', '二车间', '三车间', '锅炉房', '化水站', '罐区'])[i % 6 + 1],
                                    'loop', l.loop,
                                    'range', jsonb_build_array(0, (ARRAY[250, 100, 16, 5, 1200, 600])[i % 6 + 1]),
                                    'unit', (ARRAY['m³/h', '℃', 'MPa', 'm', 't/h', 'kPa'])[i % 6 + 1],
                                    '说明', format('%s 回路 "%s" 线', l.loop, chr(65 + i % 4))) END,
       i % 97 = 0,
       (i - 1) % 400 + 1,
       CASE WHEN i % 13 = 0 THEN NULL ELSE 0.1 * (i % 20) + 0.05 END,
       CASE WHEN i % 13 = 0 THEN NULL ELSE 0.1 * (i % 7) + 0.3 END,
       (i - 1) % 300 + 1,
       format('ns=2;s=Plant/U%s/%s/%s', lpad(((i - 1) % 40 + 1)::text, 2, '0'), l.loop, l.suffix),
       timestamptz '2022-01-01 00:00:00+08' + i * interval '31.000123 seconds',
       timestamptz '2025-06-01 00:00:00+08' + i * interval '2.5 seconds'
FROM generate_series(1, :tags) i,
     LATERAL (SELECT (ARRAY['FIC', 'TIC', 'PIC', 'LIC', 'AI', 'XV', 'FQ', 'HS'])[i % 8 + 1] || '-' ||
                     lpad(i::text, greatest(6, length(i::text)), '0') AS loop,
                     (ARRAY['PV', 'SP', 'OP'])[i % 3 + 1] AS suffix) l;

INSERT INTO tsdata (time_stamp, tag_id, value, value_quality)
SELECT timestamptz '2026-01-05 08:00:00+08' + (s / 100) * interval '1 minute', s % 100 + 1,
       (s * 0.37)::real, 256
FROM generate_series(0, 999) s;

COMMIT;
