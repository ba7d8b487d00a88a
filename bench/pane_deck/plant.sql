-- The configuration tables of a large plant, in place of the demonstration
-- ones: 40 units, 400 metrics, 300 sources and :tags tags named like
-- U07.FIC-000123.PV, each with a description object in Chinese and English,
-- its errors, a source tag name and two time stamps. The samples stay as the
-- demonstration data left them.
BEGIN;
SELECT setseed(0.5);
TRUNCATE units, metrics, sources, tags;

INSERT INTO units (unit_id, unit_name, unit_name_zh, unit_symbol, unit_type, description)
SELECT i, 'unit ' || i, '单位' || i, 'u' || i, 'type' || (i % 8),
       jsonb_build_object('说明', '第' || i || '个单位', 'si', i % 2 = 0)
FROM generate_series(1, 40) AS i;

INSERT INTO metrics (metric_id, metric_name, metric_name_zh, unit_id, data_type, aggregation_method,
                     retention_policy, description)
SELECT i, 'metric_' || i, '指标' || i, (i - 1) % 40 + 1, 'REAL', (ARRAY['AVG', 'SUM', 'MAX', 'LAST'])[i % 4 + 1],
       jsonb_build_object('raw_days', 90, 'minutely_days', 180, 'hourly_days', 730),
       jsonb_build_object('说明', '指标' || i || '测量值', 'range', jsonb_build_array(0, i * 10))
FROM generate_series(1, 400) AS i;

INSERT INTO sources (source_id, source_name, source_type, interval_msec, status, protocol, endpoint,
                     auth_config, conn_policy, description)
SELECT i, format('DCS-%s', i), (ARRAY['DCS', 'PLC', 'gateway', 'EMS'])[i % 4 + 1], 1000 * (i % 5 + 1),
       (ARRAY['ACTIVE', 'INACTIVE', 'MAINTENANCE', 'ERROR'])[i % 4 + 1]::status_enum,
       (ARRAY['OPC-UA', 'MODBUS-TCP', 'MQTT', 'HTTP'])[i % 4 + 1]::protocol_enum,
       format('opc.tcp://10.0.%s.%s:4840', i / 250, i % 250),
       '{"mode": "anonymous"}', '{"retries": 3, "timeout_ms": 5000}',
       jsonb_build_object('说明', '第' || i || '号数据源')
FROM generate_series(1, 300) AS i;

INSERT INTO tags (tag_id, tag_name, description, is_deleted, metric_id, positive_error, negative_error,
                  source_id, source_tagname, created_at, updated_at)
SELECT i,
       format('U%s.%s-%s.%s', lpad(u::text, 2, '0'), k.code, lpad(i::text, 6, '0'), s.suffix),
       jsonb_build_object('名称', u || '号机组' || k.zh || lpad(i::text, 6, '0'),
                          'en', 'unit ' || u || ' ' || k.en || ' ' || i,
                          '区域', (ARRAY['锅炉', '汽机', '化水', '输煤', '电气'])[i % 5 + 1],
                          'range', jsonb_build_array(0, (i % 40 + 1) * 25)),
       i % 97 = 0,
       (i - 1) % 400 + 1,
       round((random() * 2)::numeric, 3)::double precision,
       round((random() * 2)::numeric, 3)::double precision,
       (i - 1) % 300 + 1,
       format('ns=2;s=U%s_%s_%s_%s', lpad(u::text, 2, '0'), k.code, lpad(i::text, 6, '0'), s.suffix),
       timestamptz '2023-01-01 00:00:00+08' + i * interval '1.000137 second',
       now() - (i % 1000) * interval '1.5 minute'
FROM generate_series(1, :tags) AS i
CROSS JOIN LATERAL (SELECT (i - 1) % 40 + 1 AS u) AS unit_no
JOIN (VALUES (0, 'FIC', '流量控制', 'flow control'), (1, 'TIC', '温度控制', 'temperature control'),
             (2, 'PIC', '压力控制', 'pressure control'), (3, 'LIC', '液位控制', 'level control'),
             (4, 'TI', '温度', 'temperature'), (5, 'PI', '压力', 'pressure'))
     AS k(no, code, zh, en) ON k.no = i % 6
JOIN (VALUES (0, 'PV'), (1, 'SP'), (2, 'OP')) AS s(no, suffix) ON s.no = i % 3;
COMMIT;
ANALYZE units, metrics, sources, tags;
