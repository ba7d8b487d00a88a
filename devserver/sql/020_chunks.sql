-- Stand-in for the part of the TimescaleDB extension that the tool uses: the
-- chunk catalogue of tsdata and its views, compress_chunk. The extension
-- itself can't be installed on the local server.

CREATE SCHEMA _timescaledb_internal;
CREATE SCHEMA timescaledb_information;

-- Failures on purpose, for tests of failure paths. The setting velk.fail is a
-- comma-separated list of items "<operation>" or "<operation>:<target>", where
-- operation is compress_chunk, refresh or install_policies and target the
-- chunk's table name or the aggregate's name.
CREATE FUNCTION _timescaledb_internal.check_forced_failure(operation text, target text)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
    item text;
BEGIN
    FOREACH item IN ARRAY string_to_array(coalesce(current_setting('velk.fail', true), ''), ',') LOOP
        item := btrim(item);
        IF item = operation OR item = operation || ':' || target THEN
            RAISE EXCEPTION 'forced failure of %(%)', operation, target
                USING ERRCODE = 'XX000', HINT = 'the setting velk.fail asks for it';
        END IF;
    END LOOP;
END;
$$;

CREATE SEQUENCE _timescaledb_internal.chunk_id_seq;

CREATE TABLE _timescaledb_internal.chunk (
    id            integer PRIMARY KEY,
    table_name    name NOT NULL UNIQUE,
    range_start   timestamptz NOT NULL UNIQUE,
    range_end     timestamptz NOT NULL,
    is_compressed boolean NOT NULL DEFAULT false,
    creation_time timestamptz NOT NULL DEFAULT now()
);

-- Chunks span 7 days aligned on the Unix epoch, as the extension aligns them.
-- Statement level with a transition table, so that COPY pays one hash
-- aggregate over the new rows rather than a trigger call per row.
CREATE FUNCTION _timescaledb_internal.register_chunks()
RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
    fresh record;
BEGIN
    FOR fresh IN
        WITH starts AS (
            SELECT date_bin(interval '7 days', time_stamp, timestamptz '1970-01-01 00:00:00+00') AS s
            FROM new_rows GROUP BY 1
        ), missing AS (
            SELECT s FROM starts
            WHERE NOT EXISTS (SELECT 1 FROM _timescaledb_internal.chunk c WHERE c.range_start = s)
            ORDER BY s
        ), numbered AS (
            SELECT nextval('_timescaledb_internal.chunk_id_seq')::integer AS id, s FROM missing
        )
        INSERT INTO _timescaledb_internal.chunk (id, table_name, range_start, range_end)
        SELECT id, format('_hyper_1_%s_chunk', id), s, s + interval '7 days' FROM numbered
        ON CONFLICT DO NOTHING
        RETURNING table_name
    LOOP
        EXECUTE format('CREATE TABLE _timescaledb_internal.%I (LIKE public.tsdata)', fresh.table_name);
    END LOOP;
    RETURN NULL;
END;
$$;

CREATE TRIGGER tsdata_chunks AFTER INSERT ON public.tsdata
    REFERENCING NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION _timescaledb_internal.register_chunks();

-- Truncating the hypertable drops its chunks, as with the extension.
CREATE FUNCTION _timescaledb_internal.drop_all_chunks()
RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
    gone record;
BEGIN
    FOR gone IN DELETE FROM _timescaledb_internal.chunk RETURNING table_name LOOP
        EXECUTE format('DROP TABLE IF EXISTS _timescaledb_internal.%I', gone.table_name);
    END LOOP;
    RETURN NULL;
END;
$$;

CREATE TRIGGER tsdata_truncate_chunks AFTER TRUNCATE ON public.tsdata
    FOR EACH STATEMENT EXECUTE FUNCTION _timescaledb_internal.drop_all_chunks();

CREATE VIEW timescaledb_information.hypertables AS
SELECT 'public'::name AS hypertable_schema,
       'tsdata'::name AS hypertable_name,
       pg_get_userbyid(c.relowner) AS owner,
       1::smallint AS num_dimensions,
       (SELECT count(*) FROM _timescaledb_internal.chunk)::bigint AS num_chunks,
       true AS compression_enabled,
       NULL::name[] AS tablespaces
FROM pg_class c
WHERE c.oid = 'public.tsdata'::regclass;

CREATE VIEW timescaledb_information.chunks AS
SELECT 'public'::name AS hypertable_schema,
       'tsdata'::name AS hypertable_name,
       '_timescaledb_internal'::name AS chunk_schema,
       c.table_name AS chunk_name,
       'time_stamp'::name AS primary_dimension,
       'timestamp with time zone'::regtype AS primary_dimension_type,
       c.range_start,
       c.range_end,
       NULL::bigint AS range_start_integer,
       NULL::bigint AS range_end_integer,
       c.is_compressed,
       NULL::name AS chunk_tablespace,
       c.creation_time AS chunk_creation_time
FROM _timescaledb_internal.chunk c;

-- The catalogue row of a chunk's table, locked; an error for any other relation.
CREATE FUNCTION _timescaledb_internal.lock_chunk(rel regclass)
RETURNS _timescaledb_internal.chunk LANGUAGE plpgsql AS $$
DECLARE
    entry _timescaledb_internal.chunk;
BEGIN
    SELECT c.* INTO entry
    FROM _timescaledb_internal.chunk c
    JOIN pg_class r ON r.relname = c.table_name
    JOIN pg_namespace n ON n.oid = r.relnamespace AND n.nspname = '_timescaledb_internal'
    WHERE r.oid = rel
    FOR UPDATE OF c;
    IF NOT FOUND THEN
        RAISE EXCEPTION '"%" is not a chunk', rel::text USING ERRCODE = 'TS001';
    END IF;
    RETURN entry;
END;
$$;

CREATE FUNCTION public.compress_chunk(chunk regclass, if_not_compressed boolean DEFAULT true)
RETURNS regclass LANGUAGE plpgsql AS $$
DECLARE
    entry _timescaledb_internal.chunk := _timescaledb_internal.lock_chunk(chunk);
BEGIN
    PERFORM _timescaledb_internal.check_forced_failure('compress_chunk', entry.table_name);
    IF entry.is_compressed THEN
        IF if_not_compressed THEN
            RAISE NOTICE 'chunk "%" is already compressed', entry.table_name;
            RETURN chunk;
        END IF;
        RAISE EXCEPTION 'chunk "%" is already compressed', entry.table_name USING ERRCODE = 'TS001';
    END IF;
    UPDATE _timescaledb_internal.chunk SET is_compressed = true WHERE id = entry.id;
    RETURN chunk;
END;
$$;

CREATE FUNCTION public.decompress_chunk(chunk regclass, if_compressed boolean DEFAULT true)
RETURNS regclass LANGUAGE plpgsql AS $$
DECLARE
    entry _timescaledb_internal.chunk := _timescaledb_internal.lock_chunk(chunk);
BEGIN
    IF NOT entry.is_compressed THEN
        IF if_compressed THEN
            RAISE NOTICE 'chunk "%" is not compressed', entry.table_name;
            RETURN chunk;
        END IF;
        RAISE EXCEPTION 'chunk "%" is not compressed', entry.table_name USING ERRCODE = 'TS001';
    END IF;
    UPDATE _timescaledb_internal.chunk SET is_compressed = false WHERE id = entry.id;
    RETURN chunk;
END;
$$;
