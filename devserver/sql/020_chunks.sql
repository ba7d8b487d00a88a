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

-- The catalogue is readable by everyone, as the extension's is, so that a
-- role that owns nothing meets the extension's refusals rather than a
-- permission error on the stand-in's internals.
GRANT USAGE ON SCHEMA _timescaledb_internal, timescaledb_information TO PUBLIC;

CREATE SEQUENCE _timescaledb_internal.chunk_id_seq;

-- relid follows the chunk's table through renames and schema moves, as the
-- extension's catalogue does; table_name is the name it was created with.
CREATE TABLE _timescaledb_internal.chunk (
    id            integer PRIMARY KEY,
    table_name    name NOT NULL UNIQUE,
    relid         oid UNIQUE,
    range_start   timestamptz NOT NULL UNIQUE,
    range_end     timestamptz NOT NULL,
    is_compressed boolean NOT NULL DEFAULT false,
    creation_time timestamptz NOT NULL DEFAULT now()
);
GRANT SELECT ON _timescaledb_internal.chunk TO PUBLIC;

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
        RETURNING id, table_name
    LOOP
        EXECUTE format('CREATE TABLE _timescaledb_internal.%I (LIKE public.tsdata)', fresh.table_name);
        UPDATE _timescaledb_internal.chunk
        SET relid = format('_timescaledb_internal.%I', fresh.table_name)::regclass
        WHERE id = fresh.id;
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
    FOR gone IN
        WITH deleted AS (DELETE FROM _timescaledb_internal.chunk RETURNING relid)
        SELECT format('%I.%I', n.nspname, r.relname) AS qualified
        FROM deleted d
        JOIN pg_class r ON r.oid = d.relid
        JOIN pg_namespace n ON n.oid = r.relnamespace
    LOOP
        EXECUTE 'DROP TABLE IF EXISTS ' || gone.qualified;
    END LOOP;
    RETURN NULL;
END;
$$;

CREATE TRIGGER tsdata_truncate_chunks AFTER TRUNCATE ON public.tsdata
    FOR EACH STATEMENT EXECUTE FUNCTION _timescaledb_internal.drop_all_chunks();

-- Rows of a compressed chunk that an UPDATE or DELETE touches would be
-- decompressed by the extension, which refuses beyond a limit per
-- transaction. Statement level and for UPDATE and DELETE only: inserts and
-- COPY pay nothing. TRUNCATE decompresses nothing.
CREATE FUNCTION _timescaledb_internal.count_decompressed()
RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
    touched bigint;
    total bigint;
    max_tuples bigint := coalesce(nullif(current_setting(
        'timescaledb.max_tuples_decompressed_per_dml_transaction', true), ''), '100000')::bigint;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM _timescaledb_internal.chunk WHERE is_compressed) THEN
        RETURN NULL;
    END IF;
    SELECT count(*) INTO touched
    FROM old_rows o
    JOIN _timescaledb_internal.chunk c
      ON c.range_start = date_bin(interval '7 days', o.time_stamp, timestamptz '1970-01-01 00:00:00+00')
    WHERE c.is_compressed;
    IF touched = 0 THEN
        RETURN NULL;
    END IF;
    total := coalesce(nullif(current_setting('velk.tuples_decompressed', true), ''), '0')::bigint + touched;
    PERFORM set_config('velk.tuples_decompressed', total::text, true);
    IF max_tuples > 0 AND total > max_tuples THEN
        RAISE EXCEPTION 'tuple decompression limit exceeded by operation'
            USING ERRCODE = 'configuration_limit_exceeded',
                  DETAIL = format('current limit: %s, tuples decompressed: %s', max_tuples, total),
                  HINT = 'Consider increasing timescaledb.max_tuples_decompressed_per_dml_transaction '
                         'or set to 0 (unlimited).';
    END IF;
    RETURN NULL;
END;
$$;

-- A trigger with transition tables serves one event only.
CREATE TRIGGER tsdata_decompress_update AFTER UPDATE ON public.tsdata
    REFERENCING OLD TABLE AS old_rows
    FOR EACH STATEMENT EXECUTE FUNCTION _timescaledb_internal.count_decompressed();
CREATE TRIGGER tsdata_decompress_delete AFTER DELETE ON public.tsdata
    REFERENCING OLD TABLE AS old_rows
    FOR EACH STATEMENT EXECUTE FUNCTION _timescaledb_internal.count_decompressed();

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
       n.nspname AS chunk_schema,
       r.relname AS chunk_name,
       'time_stamp'::name AS primary_dimension,
       'timestamp with time zone'::regtype AS primary_dimension_type,
       c.range_start,
       c.range_end,
       NULL::bigint AS range_start_integer,
       NULL::bigint AS range_end_integer,
       c.is_compressed,
       NULL::name AS chunk_tablespace,
       c.creation_time AS chunk_creation_time
FROM _timescaledb_internal.chunk c
JOIN pg_class r ON r.oid = c.relid
JOIN pg_namespace n ON n.oid = r.relnamespace;

-- Like the extension: only the hypertable's owner (or a member of its role,
-- or a superuser) may compress or decompress its chunks.
CREATE FUNCTION _timescaledb_internal.check_hypertable_owner()
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    IF NOT pg_has_role(current_user, (SELECT relowner FROM pg_class WHERE oid = 'public.tsdata'::regclass),
                       'USAGE') THEN
        RAISE EXCEPTION 'must be owner of hypertable "%"', 'tsdata' USING ERRCODE = 'insufficient_privilege';
    END IF;
END;
$$;

-- The name of a chunk's table, after the extension's checks: "chunk not
-- found" for any other relation, then the hypertable's ownership.
CREATE FUNCTION _timescaledb_internal.checked_chunk(rel regclass)
RETURNS name LANGUAGE plpgsql AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM _timescaledb_internal.chunk c WHERE c.relid = rel) THEN
        RAISE EXCEPTION 'chunk not found' USING ERRCODE = 'undefined_object';
    END IF;
    PERFORM _timescaledb_internal.check_hypertable_owner();
    RETURN (SELECT relname FROM pg_class WHERE oid = rel);
END;
$$;

-- Sets a checked chunk's flag and returns the one it had. As its definer, so
-- that an owner who is no superuser can change the catalogue.
CREATE FUNCTION _timescaledb_internal.mark_compressed(rel regclass, flag boolean)
RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    was boolean;
BEGIN
    SELECT c.is_compressed INTO STRICT was FROM _timescaledb_internal.chunk c WHERE c.relid = rel FOR UPDATE;
    IF was <> flag THEN
        UPDATE _timescaledb_internal.chunk SET is_compressed = flag WHERE relid = rel;
    END IF;
    RETURN was;
END;
$$;

CREATE FUNCTION public.compress_chunk(uncompressed_chunk regclass, if_not_compressed boolean DEFAULT true)
RETURNS regclass LANGUAGE plpgsql AS $$
DECLARE
    chunk_table name := _timescaledb_internal.checked_chunk(uncompressed_chunk);
BEGIN
    PERFORM _timescaledb_internal.check_forced_failure('compress_chunk', chunk_table);
    IF _timescaledb_internal.mark_compressed(uncompressed_chunk, true) THEN
        IF if_not_compressed THEN
            RAISE NOTICE 'chunk "%" is already compressed', chunk_table;
            RETURN uncompressed_chunk;
        END IF;
        RAISE EXCEPTION 'chunk "%" is already compressed', chunk_table USING ERRCODE = 'duplicate_object';
    END IF;
    RETURN uncompressed_chunk;
END;
$$;

CREATE FUNCTION public.decompress_chunk(uncompressed_chunk regclass, if_compressed boolean DEFAULT true)
RETURNS regclass LANGUAGE plpgsql AS $$
DECLARE
    chunk_table name := _timescaledb_internal.checked_chunk(uncompressed_chunk);
BEGIN
    IF NOT _timescaledb_internal.mark_compressed(uncompressed_chunk, false) THEN
        IF if_compressed THEN
            RAISE NOTICE 'chunk "%" is not compressed', chunk_table;
            RETURN uncompressed_chunk;
        END IF;
        RAISE EXCEPTION 'chunk "%" is not compressed', chunk_table USING ERRCODE = 'duplicate_object';
    END IF;
    RETURN uncompressed_chunk;
END;
$$;
