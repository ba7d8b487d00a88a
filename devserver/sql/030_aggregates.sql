-- Stand-in for the three continuous aggregates of tsdata: views over indexed
-- tables that refresh_continuous_aggregate fills, bucket by bucket.

CREATE TABLE _timescaledb_internal._materialized_hypertable_2 (
    bucket_minute timestamptz NOT NULL,
    tag_id        integer NOT NULL,
    first_value   real,
    avg_value     real,
    max_value     real,
    min_value     real,
    PRIMARY KEY (bucket_minute, tag_id)
);
CREATE TABLE _timescaledb_internal._materialized_hypertable_3 (
    bucket_hour timestamptz NOT NULL,
    tag_id      integer NOT NULL,
    first_value real,
    avg_value   real,
    max_value   real,
    min_value   real,
    PRIMARY KEY (bucket_hour, tag_id)
);
CREATE TABLE _timescaledb_internal._materialized_hypertable_4 (
    bucket_day  timestamptz NOT NULL,
    tag_id      integer NOT NULL,
    first_value real,
    avg_value   real,
    max_value   real,
    min_value   real,
    PRIMARY KEY (bucket_day, tag_id)
);

CREATE VIEW public.tsdata_minutely AS
    SELECT bucket_minute, tag_id, first_value, avg_value, max_value, min_value
    FROM _timescaledb_internal._materialized_hypertable_2;
CREATE VIEW public.tsdata_hourly AS
    SELECT bucket_hour, tag_id, first_value, avg_value, max_value, min_value
    FROM _timescaledb_internal._materialized_hypertable_3;
CREATE VIEW public.tsdata_daily AS
    SELECT bucket_day, tag_id, first_value, avg_value, max_value, min_value
    FROM _timescaledb_internal._materialized_hypertable_4;

CREATE TABLE _timescaledb_internal.continuous_aggregate (
    view_name       regclass PRIMARY KEY,
    materialization regclass NOT NULL,
    bucket_column   name NOT NULL,
    bucket_width    interval NOT NULL
);
INSERT INTO _timescaledb_internal.continuous_aggregate VALUES
    ('public.tsdata_minutely', '_timescaledb_internal._materialized_hypertable_2', 'bucket_minute', '1 minute'),
    ('public.tsdata_hourly', '_timescaledb_internal._materialized_hypertable_3', 'bucket_hour', '1 hour'),
    ('public.tsdata_daily', '_timescaledb_internal._materialized_hypertable_4', 'bucket_day', '1 day');
GRANT SELECT ON _timescaledb_internal.continuous_aggregate TO PUBLIC;

CREATE VIEW timescaledb_information.continuous_aggregates AS
SELECT 'public'::name AS hypertable_schema,
       'tsdata'::name AS hypertable_name,
       n.nspname AS view_schema,
       c.relname AS view_name,
       true AS materialized_only,
       false AS compression_enabled,
       mn.nspname AS materialization_hypertable_schema,
       m.relname AS materialization_hypertable_name
FROM _timescaledb_internal.continuous_aggregate a
JOIN pg_class c ON c.oid = a.view_name
JOIN pg_namespace n ON n.oid = c.relnamespace
JOIN pg_class m ON m.oid = a.materialization
JOIN pg_namespace mn ON mn.oid = m.relnamespace;

-- Replaces the buckets of [lo, hi) with the ones computed from the samples
-- whose quality is good (256) or unknown (null). As its definer, so that an
-- owner of the aggregate who is no superuser can refresh it.
CREATE FUNCTION _timescaledb_internal.materialize(agg_view regclass, lo timestamptz, hi timestamptz)
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    agg _timescaledb_internal.continuous_aggregate;
    -- The extension's origin for time buckets: a Monday, UTC midnight.
    origin constant timestamptz := timestamptz '2000-01-03 00:00:00+00';
BEGIN
    SELECT * INTO STRICT agg FROM _timescaledb_internal.continuous_aggregate a WHERE a.view_name = agg_view;
    EXECUTE format('DELETE FROM %s WHERE %I >= $1 AND %I < $2',
                   agg.materialization, agg.bucket_column, agg.bucket_column)
        USING lo, hi;
    EXECUTE format(
        'INSERT INTO %s (%I, tag_id, first_value, avg_value, max_value, min_value) '
        'SELECT date_bin($3, time_stamp, $4), tag_id, '
        '       (array_agg(value ORDER BY time_stamp))[1], avg(value)::real, max(value), min(value) '
        'FROM public.tsdata '
        'WHERE time_stamp >= $1 AND time_stamp < $2 '
        '  AND (value_quality = 256 OR value_quality IS NULL) '
        'GROUP BY 1, 2',
        agg.materialization, agg.bucket_column)
        USING lo, hi, agg.bucket_width, origin;
END;
$$;

-- Recomputes the buckets that lie wholly inside [window_start, window_end).
-- A null bound leaves that side of the window open.
CREATE PROCEDURE public.refresh_continuous_aggregate(
    continuous_aggregate regclass, window_start timestamptz, window_end timestamptz)
LANGUAGE plpgsql AS $$
DECLARE
    agg _timescaledb_internal.continuous_aggregate;
    origin constant timestamptz := timestamptz '2000-01-03 00:00:00+00';
    view_name name := (SELECT relname FROM pg_class WHERE oid = continuous_aggregate);
    lo timestamptz := '-infinity';
    hi timestamptz := 'infinity';
BEGIN
    SELECT * INTO agg FROM _timescaledb_internal.continuous_aggregate a
    WHERE a.view_name = continuous_aggregate;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'relation "%" is not a continuous aggregate', continuous_aggregate::text
            USING ERRCODE = 'wrong_object_type';
    END IF;
    -- Like a materialized view: only its owner refreshes it.
    IF NOT pg_has_role(current_user, (SELECT relowner FROM pg_class WHERE oid = continuous_aggregate),
                       'USAGE') THEN
        RAISE EXCEPTION 'must be owner of view %', view_name USING ERRCODE = 'insufficient_privilege';
    END IF;
    -- The extension refuses to run inside a transaction block. A block that
    -- already wrote is seen here; any other one makes the COMMIT below fail,
    -- since a procedure may end transactions only outside a block.
    IF pg_current_xact_id_if_assigned() IS NOT NULL THEN
        RAISE EXCEPTION 'refresh_continuous_aggregate() cannot run inside a transaction block'
            USING ERRCODE = 'active_sql_transaction';
    END IF;
    COMMIT;

    PERFORM _timescaledb_internal.check_forced_failure('refresh', view_name);

    -- Only whole buckets are refreshed; a window holding none, a reversed
    -- one included, is refused.
    IF window_start IS NOT NULL AND isfinite(window_start) THEN
        lo := date_bin(agg.bucket_width, window_start, origin);
        IF lo < window_start THEN
            lo := lo + agg.bucket_width;
        END IF;
    END IF;
    IF window_end IS NOT NULL AND isfinite(window_end) THEN
        hi := date_bin(agg.bucket_width, window_end, origin);
    END IF;
    IF lo >= hi THEN
        RAISE EXCEPTION 'refresh window too small'
            USING ERRCODE = 'invalid_parameter_value',
                  DETAIL = 'The refresh window must cover at least one bucket of data.',
                  HINT = 'Align the refresh window with the bucket time zone or use at least two buckets.';
    END IF;

    PERFORM _timescaledb_internal.materialize(continuous_aggregate, lo, hi);
END;
$$;
