-- install_policies() runs once in every new database made from the template.
-- With the extension it would add the retention, compression and refresh
-- policies; the stand-in only records the call, so that tests can see it.

CREATE TABLE _timescaledb_internal.policy_install_log (
    call_id       integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    database_name name NOT NULL DEFAULT current_database(),
    called_by     name NOT NULL DEFAULT current_user,
    called_at     timestamptz NOT NULL DEFAULT clock_timestamp()
);

CREATE FUNCTION public.install_policies()
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    PERFORM _timescaledb_internal.check_forced_failure('install_policies', current_database());
    INSERT INTO _timescaledb_internal.policy_install_log DEFAULT VALUES;
END;
$$;
