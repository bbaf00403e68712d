{ Kvarnlink's incremental export: only what changed since the last run.

  For each kind the script asks the ERP which records changed after the
  time it stored at the end of its previous run, exports exactly those and
  stores the latest change time it found. The stored times live in
  "timestamps.xml" in Kvarnlink's base folder, one element per name used
  below ('orders', 'invoices'). Delete an element (or the file) to export
  everything again at the next run.

  When an export fails, nothing new is stored for that kind, so the next
  run tries the same records again.

  Marking on export: the store also remembers which documents this script
  exported and marked, so the marking itself does not count as a change; a
  change by anyone else, also one made while the run was marking, is
  exported by the next run.

  Run it with "kvarnlink /runscript export/default_smart.pas"; copy it to a
  name of your own before changing it. }
program DefaultSmart;

procedure ExportChangedOrders;
var
  items: TStringList;
begin
  items := TStringList.Create;
  try
    // 0: no time stored yet, so every order is taken.
    GetOrdersByTimeStamp(items, GetTimestampByName('orders', 0), '');
    WriteLn('Ändrade order: ' + IntToStr(items.Count));
    if items.Count > 0 then
    begin
      ExportOrdersFromList(items);
      // 0 after a failed export: SaveTimestampByName then keeps the old time.
      SaveTimestampByName('orders', GetLastTimestamp());
    end;
  finally
    items.Free;
  end;
end;

procedure ExportChangedInvoices;
var
  items: TStringList;
begin
  items := TStringList.Create;
  try
    GetInvoicesByTimeStamp(items, GetTimestampByName('invoices', 0), '');
    WriteLn('Ändrade fakturor: ' + IntToStr(items.Count));
    if items.Count > 0 then
    begin
      ExportInvoicesFromList(items);
      SaveTimestampByName('invoices', GetLastTimestamp());
    end;
  finally
    items.Free;
  end;
end;

begin
  InitiateExport();
  try
    ExportChangedOrders;
    ExportChangedInvoices;
  finally
    FinalizeExport();
  end;
end.
